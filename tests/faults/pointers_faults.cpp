// Modules with one fault each in how they treat the pointers they are
// handed, selected with DBLBRIDGE_FAULT_<NAME>: the product's operations,
// with the one fault added to the operation it belongs to.
#include "dblbridge.h"
#include "fp_guard.h"
#include "steps.h"
#include "working_buffer.h"

#include <emmintrin.h>

#include <cstring>

namespace {

#if defined(DBLBRIDGE_FAULT_NULL_PROCEDURE)
// Calls the procedure it is handed without asking whether there is one
// (through a volatile copy, so that the compiler keeps the call as written).
int32_t callUnchecked(ArrayCallback proc, int32_t length) {
  dblbridge::WorkingBuffer buffer(length);
  const ArrayCallback volatile unchecked = proc;
  return unchecked(buffer.data(), buffer.count());
}
#endif

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  return deliverVBA(target, limit);
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
#if defined(DBLBRIDGE_FAULT_NULL_ARRAY_READ)
  // Takes the first element before it looks at the count, as a loop that
  // tests its condition at the end does.
  const double first = *static_cast<const volatile double *>(source);
  (void)first;
#elif defined(DBLBRIDGE_FAULT_READS_PAST_COUNT)
  // Reads ahead one element, past the last it was told of.
  if (length > 0) {
    const double next = static_cast<const volatile double *>(source)[length];
    (void)next;
  }
#elif defined(DBLBRIDGE_FAULT_ALIGNED_LOADS)
  // Copies two elements at a time with loads that assume 16-byte aligned
  // arrays; it adds in index order, as the product does.
  if (length > 1) {
    const dblbridge::FloatingPointGuard settings;
    dblbridge::WorkingBuffer copy(length);
    const int32_t m = copy.count();
    int32_t i = 0;
    for (; i + 1 < m; i += 2) {
      // movapd as written: the compiler would otherwise relax the load.
      __m128d pair;
      asm("movapd %1, %0" : "=x"(pair) : "m"(*reinterpret_cast<const __m128d *>(source + i)));
      _mm_storeu_pd(copy.data() + i, pair);
    }
    if (i < m) {
      copy.data()[i] = source[i];
    }
    return dblbridge::toResult32(dblbridge::sumDoubles(copy.data(), m));
  }
#elif defined(DBLBRIDGE_FAULT_STACK_COPY)
  // Copies the caller's array onto its own stack, which a large count
  // overflows.
  if (length > 0) {
    const dblbridge::FloatingPointGuard settings;
    const size_t bytes = static_cast<size_t>(length) * sizeof(double);
    auto *copy = static_cast<double *>(__builtin_alloca(bytes));
    std::memmove(copy, source, bytes);
    return dblbridge::toResult32(dblbridge::sumDoubles(copy, length));
  }
#endif
  const int32_t result = receiveVBA(source, length);
#if defined(DBLBRIDGE_FAULT_WRITES_SOURCE)
  // Writes its copy's values back into the caller's array, each added to
  // 0.0 on the way: -0.0 comes back as +0.0, a signalling NaN quietened.
  auto *elements = const_cast<volatile double *>(source);
  for (int32_t i = 0; i < length; ++i) {
    elements[i] = elements[i] + 0.0;
  }
#endif
  return result;
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
#if defined(DBLBRIDGE_FAULT_NULL_PROCEDURE)
  if (proc == nullptr) {
    return callUnchecked(proc, length);
  }
#endif
  return trigger_readVBA(proc, length);
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
#if defined(DBLBRIDGE_FAULT_NULL_PROCEDURE)
  if (proc == nullptr) {
    return callUnchecked(proc, length);
  }
#endif
  return trigger_writeVBA(proc, length);
}
