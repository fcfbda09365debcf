// Modules whose every operation leaves the x87 unit otherwise than it found
// it, for the checks of the x87 unit: the product's four operations, each
// wrapped. DBLBRIDGE_FAULT_X87_LEFT_VALUE leaves a value on the x87 stack
// (after eight calls a host's x87 arithmetic overflows it and gives NaN);
// DBLBRIDGE_FAULT_X87_PENDING leaves an invalid-operation exception
// pending (status IE and ES set), which traps at the host's next x87
// instruction once the host has unmasked it.
#include "dblbridge.h"

#include <cstdint>

namespace {

void afterCall() {
#if defined(DBLBRIDGE_FAULT_X87_LEFT_VALUE)
  asm volatile("fld1");
#elif defined(DBLBRIDGE_FAULT_X87_PENDING)
  struct {
    uint32_t control, status, tag, rest[4];
  } environment;
  asm volatile("fnstenv %0" : "=m"(environment));
  environment.status |= 0x0081; // IE, ES
  asm volatile("fldenv %0" : : "m"(environment));
#endif
}

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  const int32_t result = deliverVBA(target, limit);
  afterCall();
  return result;
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
  const int32_t result = receiveVBA(source, length);
  afterCall();
  return result;
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  const int32_t result = trigger_readVBA(proc, length);
  afterCall();
  return result;
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  const int32_t result = trigger_writeVBA(proc, length);
  afterCall();
  return result;
}
