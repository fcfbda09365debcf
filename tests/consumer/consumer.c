/* A tiny C program built against an installed dblbridge: it links the
 * library the ordinary way (no run-time lookup) and checks the four
 * transfers. */
#include <dblbridge.h>

#include <stdio.h>

static double buffer[1000];

static int32_t DBLBRIDGE_CALL countElements(double *elements, int32_t length) {
  (void)elements;
  return length;
}

static int32_t DBLBRIDGE_CALL writeHalves(double *elements, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    elements[i] = 2.5;
  }
  return 99;
}

int main(void) {
  int failures = 0;
  failures += deliverVBA(buffer, 1000) != 1000;
  failures += receiveVBA(buffer, 1000) != 7;
  failures += trigger_writeVBA(countElements, 4) != 4;
  failures += trigger_readVBA(writeHalves, 2) != 5;
  printf("C consumer: %s\n", failures == 0 ? "all four transfers as expected" : "WRONG RESULTS");
  return failures == 0 ? 0 : 1;
}
