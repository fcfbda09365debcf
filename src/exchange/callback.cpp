// The operations in which the library owns the array and calls the caller's
// procedure on it, exactly once, on the caller's thread.
#include "callback.h"

#include "fp_guard.h"
#include "steps.h"
#include "working_buffer.h"

namespace dblbridge {

// A null procedure address (an unset LongPtr in VBA, say) would crash the
// host on the call: with no procedure there is nothing to do, and the
// result is 0.

int32_t writeViaCallback(ArrayCallback proc, int32_t length) {
  if (proc == nullptr) {
    return 0;
  }
  FloatingPointGuard settings;
  WorkingBuffer buffer(length);
  fillReciprocals(buffer.data(), buffer.count());
  return settings.handOver([&] { return proc(buffer.data(), buffer.count()); });
}

int32_t readViaCallback(ArrayCallback proc, int32_t length) {
  if (proc == nullptr) {
    return 0;
  }
  FloatingPointGuard settings;
  WorkingBuffer buffer(length);
  settings.inCallerSettings([&] { return proc(buffer.data(), buffer.count()); });
  return toResult32(sumDoubles(buffer.data(), buffer.count()));
}

} // namespace dblbridge

extern "C" DBLBRIDGE_API int32_t DBLBRIDGE_CALL trigger_writeVBA(ArrayCallback proc,
                                                                 int32_t length) {
  return dblbridge::writeViaCallback(proc, length);
}

extern "C" DBLBRIDGE_API int32_t DBLBRIDGE_CALL trigger_readVBA(ArrayCallback proc,
                                                                int32_t length) {
  return dblbridge::readViaCallback(proc, length);
}
