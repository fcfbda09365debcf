// Modules with one fault in their sums, for the checker's cases: receiveVBA
// and trigger_readVBA add or convert the way the build selects with
// DBLBRIDGE_FAULT_<NAME>, in the library's own settings (round to nearest,
// every exception masked), and end in the product's truncation; the other
// two operations are the product's.
#include "dblbridge.h"
#include "own_triggers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The double whose truncation is the result for `length` elements.
void faultyTotal(const double *elements, int32_t length, double &result) {
  const faults::LibrarySettings settings;
  double total = 0.0;
#if defined(DBLBRIDGE_FAULT_LANES_SUM)
  // Four accumulators once there are more than three elements, as
  // vectorised code adds; the rest one by one.
  int32_t i = 0;
  if (length > 3) {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    for (; i + 4 <= length; i += 4) {
      for (int32_t lane = 0; lane < 4; ++lane) {
        lanes[lane] += elements[i + lane];
      }
    }
    total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }
  for (; i < length; ++i) {
    total += elements[i];
  }
#elif defined(DBLBRIDGE_FAULT_COMPENSATED_SUM)
  // Kahan's compensated sum: what each addition loses is carried on.
  double lost = 0.0;
  for (int32_t i = 0; i < length; ++i) {
    const double next = elements[i] - lost;
    const double sum = total + next;
    lost = (sum - total) - next;
    total = sum;
  }
#else
  for (int32_t i = 0; i < length; ++i) {
    total += elements[i];
  }
#endif
#if defined(DBLBRIDGE_FAULT_FLOOR_NEGATIVE)
  // Floors a negative sum inside the 32-bit range instead of truncating it.
  if (total < 0.0 && total >= -2147483648.0) {
    const auto whole = static_cast<int32_t>(total);
    result = static_cast<double>(whole) == total ? total : static_cast<double>(whole) - 1.0;
    return;
  }
#endif
  result = total;
}

// The product's truncation of a total, in the library's settings.
int32_t resultOf(double total) {
  const faults::LibrarySettings settings;
  return dblbridge::toResult32(total);
}

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  return deliverVBA(target, limit);
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
  if (length <= 0) {
    return receiveVBA(source, length);
  }
  // As the product does it: the caller's elements copied into a block of
  // the heap's and added there, or added in place when the heap has none.
  const faults::Buffer copy = faults::productBuffer(length);
  double total = 0.0;
  if (copy.block == nullptr) {
    faultyTotal(source, length, total);
  } else {
    std::memmove(copy.block, source, static_cast<size_t>(copy.count) * sizeof(double));
    faultyTotal(copy.block, copy.count, total);
    std::free(copy.block);
  }
  return resultOf(total);
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  return faults::triggerRead(proc, length, faults::productBuffer,
                             [](const double *elements, int32_t count) {
                               double total = 0.0;
                               faultyTotal(elements, count, total);
                               return resultOf(total);
                             });
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  return trigger_writeVBA(proc, length);
}
