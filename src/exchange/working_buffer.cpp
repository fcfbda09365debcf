#include "working_buffer.h"

#include "steps.h"

#include <cstddef>
#include <cstdlib>
#include <malloc.h> // _msize on Windows, malloc_usable_size on glibc

#if defined(DBLBRIDGE_ALLOCATION_SEAM)
#include "dblbridge.h"
#endif

namespace dblbridge {
namespace {

size_t blockBytes(const double *block) {
#if defined(_WIN32)
  return _msize(const_cast<double *>(block));
#else
  return malloc_usable_size(const_cast<double *>(block));
#endif
}

#if defined(DBLBRIDGE_ALLOCATION_SEAM)
// Test builds only: the next N allocations fail as if the heap were empty.
// The tests that use it run on one thread.
int32_t failuresLeft = 0;
#endif

} // namespace

#if defined(DBLBRIDGE_ALLOCATION_SEAM)
// Sets how many allocations are to fail next; returns how many were still
// pending.
extern "C" DBLBRIDGE_API int32_t DBLBRIDGE_CALL dblbridgeFailAllocations(int32_t count) {
  const int32_t pending = failuresLeft;
  failuresLeft = count;
  return pending;
}
#endif

int32_t elementCapacity(const double *block) {
  const size_t elements = blockBytes(block) / sizeof(double);
  return elements > INT32_MAX ? INT32_MAX : static_cast<int32_t>(elements);
}

double *allocateDoubles(int32_t length) {
#if defined(DBLBRIDGE_ALLOCATION_SEAM)
  if (failuresLeft > 0) {
    --failuresLeft;
    return nullptr;
  }
#endif
  return static_cast<double *>(std::calloc(static_cast<size_t>(length), sizeof(double)));
}

void releaseDoubles(double *block) { std::free(block); }

WorkingBuffer::WorkingBuffer(int32_t length) : block_(allocateDoubles(nonNegative(length))) {
  if (block_ != nullptr) {
    const int32_t capacity = elementCapacity(block_);
    const int32_t requested = nonNegative(length);
    count_ = capacity < requested ? capacity : requested;
  }
}

WorkingBuffer::~WorkingBuffer() { releaseDoubles(block_); }

} // namespace dblbridge
