// The operations in which the caller hands over an array of its own.
#include "dblbridge.h"
#include "fp_guard.h"
#include "steps.h"
#include "working_buffer.h"

#include <cstring>

using namespace dblbridge;

extern "C" DBLBRIDGE_API int32_t DBLBRIDGE_CALL receiveVBA(const double *source, int32_t length) {
  const FloatingPointGuard settings;
  WorkingBuffer copy(length);
  if (!copy.allocated()) {
    // No block to copy into: the sum of the caller's elements, read in
    // place, is the same sum.
    return toResult32(sumDoubles(source, nonNegative(length)));
  }
  if (copy.count() > 0) {
    std::memmove(copy.data(), source, static_cast<size_t>(copy.count()) * sizeof(double));
  }
  return toResult32(sumDoubles(copy.data(), copy.count()));
}

extern "C" DBLBRIDGE_API int32_t DBLBRIDGE_CALL deliverVBA(double *target, int32_t limit) {
  const FloatingPointGuard settings;
  const int32_t n = limit > kReciprocalTableLength ? kReciprocalTableLength : nonNegative(limit);
  // The table's length is fixed, so its block is not asked for its size.
  const ZeroFilledBlock table(allocateDoubles(kReciprocalTableLength));
  if (table == nullptr) {
    // No table: the same values go straight into the caller's array.
    fillReciprocals(target, n);
    return n;
  }
  fillReciprocals(table.get(), kReciprocalTableLength);
  if (n > 0) {
    std::memmove(target, table.get(), static_cast<size_t>(n) * sizeof(double));
  }
  return n;
}
