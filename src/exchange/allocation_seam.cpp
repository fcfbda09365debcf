// Built into the test-only twin of the library, never into the product:
// makes the next N allocations fail on request. The tests that use it run
// on one thread.
#include "dblbridge.h"
#include "working_buffer.h"

namespace dblbridge {
namespace {
int32_t failuresLeft = 0;
} // namespace

bool allocationSeamFails() {
  if (failuresLeft > 0) {
    --failuresLeft;
    return true;
  }
  return false;
}

} // namespace dblbridge

// Sets how many allocations are to fail next; returns how many were still
// pending.
extern "C" DBLBRIDGE_API int32_t DBLBRIDGE_CALL dblbridgeFailAllocations(int32_t count) {
  const int32_t pending = dblbridge::failuresLeft;
  dblbridge::failuresLeft = count;
  return pending;
}
