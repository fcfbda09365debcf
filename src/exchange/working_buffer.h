// The zero-filled heap block of doubles that one call works on.
#pragma once

#include <cstdint>

namespace dblbridge {

// Number of whole doubles in a block taken from allocateDoubles, as the heap
// reports the block's size.
int32_t elementCapacity(const double *block);

// calloc(length, 8); null when the heap cannot supply the block.
double *allocateDoubles(int32_t length);
void releaseDoubles(double *block);

// A working buffer for one call: allocated zero-filled on construction,
// freed on destruction. count() is the smaller of the block's element
// capacity and the requested length (a negative length counts as 0). When
// the heap has no block to give, count() is 0 and data() still points to
// valid storage, so a procedure is never handed a null address.
class WorkingBuffer {
public:
  explicit WorkingBuffer(int32_t length);
  ~WorkingBuffer();
  WorkingBuffer(const WorkingBuffer &) = delete;
  WorkingBuffer &operator=(const WorkingBuffer &) = delete;

  bool allocated() const { return block_ != nullptr; }
  double *data() { return block_ != nullptr ? block_ : &empty_; }
  int32_t count() const { return count_; }

private:
  double *block_;
  int32_t count_ = 0;
  double empty_ = 0.0;
};

} // namespace dblbridge
