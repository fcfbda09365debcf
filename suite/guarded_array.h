// A caller's array of doubles that ends where a page that cannot be read
// or written begins: an operation that goes one element past it crashes at
// once, in the case that did it, instead of reading or corrupting whatever
// lies beyond; with no elements, its address is that page's first byte. It
// starts filled with kUntouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace check {

class GuardedArray {
public:
  explicit GuardedArray(size_t elements);
  ~GuardedArray();
  GuardedArray(const GuardedArray &) = delete;
  GuardedArray &operator=(const GuardedArray &) = delete;

  bool made() const { return data_ != nullptr; }
  double *data() const { return data_; }
  size_t size() const { return size_; }
  int32_t count() const { return static_cast<int32_t>(size_); }
  // Makes the elements' pages read-only; false when they stay writable.
  bool readOnly();
  // The first element from `from` on that is not kUntouched; size() if none.
  size_t firstTouched(size_t from) const;

private:
  size_t size_;
  char *base_ = nullptr;
  double *data_ = nullptr;
};

} // namespace check
