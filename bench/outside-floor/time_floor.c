/* Times deliverVBA(target, 1000), called through the import library,
   against the plain floor of floor.c in its two builds, round by round:
   each round one batch of each, the ratio taken within the round. Prints
   the median time of the export and the median ratio, with the middle
   half of the rounds, against each floor. */
#include <dblbridge.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
static double now(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
#endif

int floor_builtin(double *target, int limit);
int floor_called(double *target, int limit);

enum { kRounds = 41, kCalls = 4000 };

static int ascending(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static void show(const char *what, double *values) {
  qsort(values, kRounds, sizeof(double), ascending);
  printf("  %s: %.3f (middle half %.3f-%.3f)\n", what, values[kRounds / 2], values[kRounds / 4],
         values[3 * kRounds / 4]);
}

int main(void) {
  static double target[1000];
  static double exportNs[kRounds], builtin[kRounds], called[kRounds];
  for (int round = 0; round < kRounds; ++round) {
    const double t0 = now();
    for (int i = 0; i < kCalls; ++i)
      deliverVBA(target, 1000);
    const double t1 = now();
    for (int i = 0; i < kCalls; ++i)
      floor_builtin(target, 1000);
    const double t2 = now();
    for (int i = 0; i < kCalls; ++i)
      floor_called(target, 1000);
    const double t3 = now();
    exportNs[round] = (t1 - t0) / kCalls * 1e9;
    builtin[round] = (t1 - t0) / (t2 - t1);
    called[round] = (t1 - t0) / (t3 - t2);
  }
  qsort(exportNs, kRounds, sizeof(double), ascending);
  printf("deliverVBA(target, 1000): %.0f ns a call\n", exportNs[kRounds / 2]);
  show("export / floor, GCC's built-in memmove", builtin);
  show("export / floor, memmove called", called);
  return 0;
}
