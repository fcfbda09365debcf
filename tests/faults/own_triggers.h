// The callback operations written out in a faulty module, for the faults
// that lie in their buffer or their sum. The caller's procedure runs in the
// caller's settings; the module's own arithmetic runs in the library's
// (round to nearest, every exception masked), as the product's does.
#pragma once

#include "dblbridge.h"
#include "steps.h"

#include <malloc.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdlib>

namespace faults {

// The library's settings while it lives; the caller's come back after.
class LibrarySettings {
public:
  LibrarySettings() : host_(_mm_getcsr()) { _mm_setcsr(0x1f80); }
  ~LibrarySettings() { _mm_setcsr(host_); }
  LibrarySettings(const LibrarySettings &) = delete;
  LibrarySettings &operator=(const LibrarySettings &) = delete;

private:
  unsigned int host_;
};

// A working buffer: its block (null when the heap had none) and the count
// the procedure is told of.
struct Buffer {
  double *block;
  int32_t count;
};

// As the product takes it: calloc(length, 8), the count the smaller of what
// the heap says the block holds and `length`.
inline Buffer productBuffer(int32_t length) {
  const int32_t requested = length < 0 ? 0 : length;
  auto *block = static_cast<double *>(std::calloc(static_cast<size_t>(requested), sizeof(double)));
  if (block == nullptr) {
    return {nullptr, 0};
  }
  const size_t capacity = _msize(block) / sizeof(double);
  return {block,
          capacity < static_cast<size_t>(requested) ? static_cast<int32_t>(capacity) : requested};
}

// The product's truncated index-order sum of `count` elements, by the
// product's own steps in its settings, with no second block from the heap.
inline int32_t productSum(const double *elements, int32_t count) {
  const LibrarySettings settings;
  return dblbridge::toResult32(dblbridge::sumDoubles(elements, count));
}

// trigger_readVBA: `sum` gives the result from the buffer the procedure
// filled.
template <typename Allocate, typename Sum>
int32_t triggerRead(ArrayCallback proc, int32_t length, Allocate allocate, Sum sum) {
  if (proc == nullptr) {
    return 0;
  }
  const Buffer buffer = allocate(length);
  double empty = 0.0;
  proc(buffer.block != nullptr ? buffer.block : &empty, buffer.count);
  const int32_t result = buffer.block != nullptr ? sum(buffer.block, buffer.count) : 0;
  std::free(buffer.block);
  return result;
}

// trigger_writeVBA: the buffer filled with 1/1 .. 1/count.
template <typename Allocate>
int32_t triggerWrite(ArrayCallback proc, int32_t length, Allocate allocate) {
  if (proc == nullptr) {
    return 0;
  }
  const Buffer buffer = allocate(length);
  double empty = 0.0;
  if (buffer.block != nullptr) {
    const LibrarySettings settings;
    for (int32_t i = 0; i < buffer.count; ++i) {
      buffer.block[i] = 1.0 / (static_cast<double>(i) + 1.0);
    }
  }
  const int32_t result = proc(buffer.block != nullptr ? buffer.block : &empty, buffer.count);
  std::free(buffer.block);
  return result;
}

} // namespace faults
