// The zero-filled heap block of doubles that one call works on.
#pragma once

#include "steps.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <malloc.h> // _msize on Windows, malloc_usable_size on glibc
#include <memory>

namespace dblbridge {

#if defined(DBLBRIDGE_ALLOCATION_SEAM)
// Test builds only (allocation_seam.cpp): true when this allocation is to
// fail as if the heap were empty.
bool allocationSeamFails();
#endif

// calloc(length, 8); null when the heap cannot supply the block.
inline double *allocateDoubles(int32_t length) {
#if defined(DBLBRIDGE_ALLOCATION_SEAM)
  if (allocationSeamFails()) {
    return nullptr;
  }
#endif
  return static_cast<double *>(std::calloc(static_cast<size_t>(length), sizeof(double)));
}

// A block from allocateDoubles that is freed when it goes; it asks the heap
// nothing about its size.
struct FreeBlock {
  void operator()(double *block) const { std::free(block); }
};
using ZeroFilledBlock = std::unique_ptr<double[], FreeBlock>;

// Number of whole doubles in a block from allocateDoubles, as the heap
// reports the block's size.
inline int32_t elementCapacity(double *block) {
#if defined(_WIN32)
  const size_t bytes = _msize(block);
#else
  const size_t bytes = malloc_usable_size(block);
#endif
  const size_t elements = bytes / sizeof(double);
  return elements > INT32_MAX ? INT32_MAX : static_cast<int32_t>(elements);
}

// A working buffer for one call: allocated zero-filled on construction,
// freed on destruction. count() is the smaller of the block's element
// capacity and the requested length (a negative length counts as 0). When
// the heap has no block to give, count() is 0 and data() still points to
// valid storage, so a procedure is never handed a null address.
class WorkingBuffer {
public:
  explicit WorkingBuffer(int32_t length) : block_(allocateDoubles(nonNegative(length))) {
    if (block_ != nullptr) {
      const int32_t capacity = elementCapacity(block_.get());
      const int32_t requested = nonNegative(length);
      count_ = capacity < requested ? capacity : requested;
    }
  }
  WorkingBuffer(const WorkingBuffer &) = delete;
  WorkingBuffer &operator=(const WorkingBuffer &) = delete;

  bool allocated() const { return block_ != nullptr; }
  double *data() { return block_ != nullptr ? block_.get() : &empty_; }
  int32_t count() const { return count_; }

private:
  ZeroFilledBlock block_;
  int32_t count_ = 0;
  double empty_ = 0.0;
};

} // namespace dblbridge
