// trigger_readVBA written out in a faulty module, for the faults that lie in
// its buffer or its sum: the caller's procedure, in the caller's settings,
// fills a zero-filled buffer, and `total` sets the double whose truncation
// (the product's own, through its receiveVBA of one element) is the result.
// (It hands the double back through a reference: a double returned by value
// comes back on the x87 stack in 32-bit code, which the module never uses.)
#pragma once

#include "dblbridge.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>

namespace faults {

// A working buffer as the product takes it: calloc(length, 8), its count
// the smaller of what the heap says the block holds and `length`.
struct Buffer {
  double *block;
  int32_t count;
};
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

template <typename Allocate, typename Total>
int32_t triggerRead(ArrayCallback proc, int32_t length, Allocate allocate, Total total) {
  if (proc == nullptr) {
    return 0;
  }
  const Buffer buffer = allocate(length);
  double empty = 0.0;
  proc(buffer.block != nullptr ? buffer.block : &empty, buffer.count);
  double value = 0.0;
  if (buffer.block != nullptr) {
    total(buffer.block, buffer.count, value);
  }
  std::free(buffer.block);
  return receiveVBA(&value, 1);
}

} // namespace faults
