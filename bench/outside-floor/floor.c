/* deliverVBA's steps written as plainly as C allows, outside the project,
   with nothing but the C library. time_floor.c times this beside the export;
   run.sh compiles it twice, with and without GCC's built-in memmove. */
#include <stdlib.h>
#include <string.h>

int FLOOR_NAME(double *target, int limit) {
  double *table = calloc(1000, 8);
  const int n = limit < 1000 ? limit : 1000;
  for (int i = 0; i < 1000; ++i)
    table[i] = 1.0 / ((double)i + 1.0);
  if (n > 0)
    memmove(target, table, (size_t)n * 8);
  free(table);
  return n;
}
