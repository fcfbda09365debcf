// Modules with one fault each in their use of the runtime's heap, selected
// with DBLBRIDGE_FAULT_<NAME>: the product's operations, with the one
// operation that has the fault written out here.
#include "dblbridge.h"
#include "fp_guard.h"
#include "own_triggers.h"
#include "steps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  return deliverVBA(target, limit);
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
#if defined(DBLBRIDGE_FAULT_NEVER_FREED) || defined(DBLBRIDGE_FAULT_READS_PAST_BLOCK)
  // Its copy is never handed back (every call leaks 8 bytes an element), or
  // one element more than it holds is added: what lies past the block.
  const dblbridge::FloatingPointGuard settings;
  const auto [copy, m] = faults::productBuffer(length);
  if (copy == nullptr) {
    return receiveVBA(source, length);
  }
  if (m > 0) {
    std::memmove(copy, source, static_cast<size_t>(m) * sizeof(double));
  }
#if defined(DBLBRIDGE_FAULT_NEVER_FREED)
  return dblbridge::toResult32(dblbridge::sumDoubles(copy, m));
#else
  const int32_t result = dblbridge::toResult32(dblbridge::sumDoubles(copy, m + 1));
  std::free(copy);
  return result;
#endif
#else
  return receiveVBA(source, length);
#endif
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
#if defined(DBLBRIDGE_FAULT_FREED_TWICE)
  // Frees its buffer, and then again on a second path out.
  if (proc == nullptr) {
    return 0;
  }
  dblbridge::FloatingPointGuard settings;
  const auto [buffer, m] = faults::productBuffer(length);
  if (buffer == nullptr) {
    return trigger_readVBA(proc, length);
  }
  settings.inCallerSettings([&] { return proc(buffer, m); });
  const int32_t result = dblbridge::toResult32(dblbridge::sumDoubles(buffer, m));
  double *volatile again = buffer; // as another path out still holds it
  std::free(buffer);
  std::free(again);
  return result;
#else
  return trigger_readVBA(proc, length);
#endif
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
#if defined(DBLBRIDGE_FAULT_STATIC_TABLE)
  // Hands every procedure its one table of reciprocals, made on the first
  // call: what a procedure writes there, the next one is handed.
  constexpr int32_t kTable = 1000;
  static double table[kTable];
  static bool made = false;
  if (proc == nullptr || length > kTable) {
    return trigger_writeVBA(proc, length);
  }
  if (!made) {
    dblbridge::fillReciprocals(table, kTable);
    made = true;
  }
  dblbridge::FloatingPointGuard settings;
  return settings.handOver([&] { return proc(table, dblbridge::nonNegative(length)); });
#elif defined(DBLBRIDGE_FAULT_WRITES_PAST_BLOCK) || defined(DBLBRIDGE_FAULT_WRITES_BEFORE_BLOCK)
  // Writes one reciprocal more than its buffer holds, over what follows it,
  // or counts from 0 where it means 1 and writes 1.0 just before it.
  if (proc == nullptr) {
    return 0;
  }
  dblbridge::FloatingPointGuard settings;
  const auto [buffer, m] = faults::productBuffer(length);
  if (buffer == nullptr) {
    return trigger_writeVBA(proc, length);
  }
#if defined(DBLBRIDGE_FAULT_WRITES_PAST_BLOCK)
  dblbridge::fillReciprocals(buffer, m + 1);
#else
  dblbridge::fillReciprocals(buffer, m);
  if (m > 0) {
    *reinterpret_cast<double *>(reinterpret_cast<uintptr_t>(buffer) - sizeof(double)) = 1.0;
  }
#endif
  const int32_t result = settings.handOver([&] { return proc(buffer, m); });
  std::free(buffer);
  return result;
#else
  return trigger_writeVBA(proc, length);
#endif
}
