// Modules that break the calling convention in one way, for the checks of
// the convention: the product's four operations, each wrapped, and the
// procedure called through `calledProcedure`.
// DBLBRIDGE_FAULT_DIRECTION_FLAG: every operation returns with DF set (a
// host's string copies then run backwards).
// DBLBRIDGE_FAULT_PROCEDURE_DIRECTION_FLAG: the procedure is called with DF
// set.
// DBLBRIDGE_FAULT_MISALIGNED_PROCEDURE, DBLBRIDGE_FAULT_NO_UNWIND (x64):
// the procedure is called by callProcedure of convention_calls_x86_64.S,
// with RSP 8 bytes off, or from a routine without unwind information.
#include "dblbridge.h"

#include <cstdint>

#if defined(DBLBRIDGE_FAULT_MISALIGNED_PROCEDURE) || defined(DBLBRIDGE_FAULT_NO_UNWIND)
extern "C" int32_t callProcedure(ArrayCallback procedure, double *elements, int32_t length);
#endif

namespace {

// The caller's procedure, called through `calledProcedure`.
ArrayCallback g_procedure = nullptr;

int32_t DBLBRIDGE_CALL calledProcedure(double *elements, int32_t length) {
#if defined(DBLBRIDGE_FAULT_PROCEDURE_DIRECTION_FLAG)
  asm volatile("std" : : : "memory");
  const int32_t result = g_procedure(elements, length);
  asm volatile("cld" : : : "memory");
  return result;
#elif defined(DBLBRIDGE_FAULT_MISALIGNED_PROCEDURE) || defined(DBLBRIDGE_FAULT_NO_UNWIND)
  return callProcedure(g_procedure, elements, length);
#else
  return g_procedure(elements, length);
#endif
}

template <typename Operation>
int32_t callback(Operation operation, ArrayCallback procedure, int32_t length) {
  g_procedure = procedure;
  return operation(procedure != nullptr ? calledProcedure : nullptr, length);
}

// Runs last in every operation.
inline void afterCall() {
#if defined(DBLBRIDGE_FAULT_DIRECTION_FLAG)
  asm volatile("std" : : : "memory");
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
  const int32_t result = callback(trigger_readVBA, proc, length);
  afterCall();
  return result;
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  const int32_t result = callback(trigger_writeVBA, proc, length);
  afterCall();
  return result;
}
