// Modules with one fault in how they take a count, for the checker's cases:
// the product's four operations, each wrapped to add the fault that the
// build selects with DBLBRIDGE_FAULT_<NAME>.
#include "dblbridge.h"
#include "own_triggers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kTable = 1000; // the most deliverVBA writes

// The count that the operations other than deliverVBA work with.
int32_t taken(int32_t length) {
#if defined(DBLBRIDGE_FAULT_CAP_1000)
  // No more than the table deliverVBA has: elements past 1000 are dropped.
  return std::min(length, kTable);
#else
  return length;
#endif
}

#if defined(DBLBRIDGE_FAULT_BYTE_COUNT_32)
// The working buffer's size in bytes worked out in 32 bits, as `length * 8`
// in an unsigned int: from 2^29 elements on it wraps to a small block, and
// the count asked for is trusted because calloc gave a block.
faults::Buffer narrowBuffer(int32_t length) {
  const int32_t requested = length < 0 ? 0 : length;
  const uint32_t bytes = static_cast<uint32_t>(requested) * 8u;
  auto *block = static_cast<double *>(std::calloc(bytes, 1));
  return {block, block != nullptr ? requested : 0};
}
#define FAULTY_BUFFER narrowBuffer
#elif defined(DBLBRIDGE_FAULT_CAPACITY_32)
// The block's size in bytes, as the heap reports it, read into a signed
// 32-bit int: a block of 2 GiB or more (2^28 elements) gives a negative or
// too small element count.
faults::Buffer narrowCapacityBuffer(int32_t length) {
  const int32_t requested = length < 0 ? 0 : length;
  auto *block = static_cast<double *>(std::calloc(static_cast<size_t>(requested), sizeof(double)));
  if (block == nullptr) {
    return {nullptr, 0};
  }
  const auto bytes = static_cast<int32_t>(_msize(block));
  const int32_t capacity = bytes / 8;
  return {block, capacity < requested ? capacity : requested};
}
#define FAULTY_BUFFER narrowCapacityBuffer

#endif

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
#if defined(DBLBRIDGE_FAULT_DELIVER_LIMIT_ZERO)
  // Copies one element before it looks at the limit, as a do-while loop.
  if (limit == 0) {
    deliverVBA(target, 1);
    return 0;
  }
#endif
#if defined(DBLBRIDGE_FAULT_DELIVER_ALWAYS_1000)
  // Copies the whole table, whatever the limit; returns the right count.
  deliverVBA(target, kTable);
  return std::clamp(limit, 0, kTable);
#else
  return deliverVBA(target, limit);
#endif
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
#if defined(DBLBRIDGE_FAULT_CAPACITY_32)
  // As many elements as a buffer of that count holds, summed by the product.
  const faults::Buffer copy = narrowCapacityBuffer(length);
  if (copy.block != nullptr) {
    if (copy.count > 0) {
      std::memmove(copy.block, source, static_cast<size_t>(copy.count) * sizeof(double));
    }
    const int32_t result = faults::productSum(copy.block, copy.count);
    std::free(copy.block);
    return result;
  }
#endif
  return receiveVBA(source, taken(length));
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
#if defined(DBLBRIDGE_FAULT_ZERO_COUNT_SKIPS)
  // Nothing to fill, so the procedure is not called; negative counts are
  // still handed on.
  if (length == 0) {
    return 0;
  }
#elif defined(FAULTY_BUFFER)
  return faults::triggerRead(proc, length, FAULTY_BUFFER, faults::productSum);
#endif
  return trigger_readVBA(proc, taken(length));
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
#if defined(DBLBRIDGE_FAULT_ZERO_COUNT_SKIPS)
  if (length == 0) {
    return 0;
  }
#elif defined(FAULTY_BUFFER)
  return faults::triggerWrite(proc, length, FAULTY_BUFFER);
#endif
  return trigger_writeVBA(proc, taken(length));
}
