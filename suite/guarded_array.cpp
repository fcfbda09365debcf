/*
 * Gets whole pages from VirtualAlloc, makes the last one inaccessible and puts the elements flush
 * against it; when no memory is had, data_ stays null and made() is false.
 */
#include "guarded_array.h"

#include "calls.h"

#include <windows.h>

#include <algorithm>

namespace check {

GuardedArray::GuardedArray(size_t elements) : size_(elements) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  const size_t bytes = size_ * sizeof(double);
  // With 4096-byte pages, 1000 elements take 8000 bytes: two pages plus the inaccessible one,
  // 12288 in total, with data_ 192 bytes in.
  const size_t length = (bytes + page - 1) / page * page + page;
  base_ =
      static_cast<char *>(VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (base_ != nullptr) {
    DWORD previous = 0;
    VirtualProtect(base_ + length - page, page, PAGE_NOACCESS, &previous);
    data_ = reinterpret_cast<double *>(base_ + length - page - bytes);
    std::fill_n(data_, size_, kUntouched);
  }
}

GuardedArray::~GuardedArray() {
  if (base_ != nullptr) {
    VirtualFree(base_, 0, MEM_RELEASE);
  }
}

// Zero bytes would make VirtualProtect fail, so an empty array counts as done.
bool GuardedArray::readOnly() {
  DWORD previous = 0;
  return size_ == 0 ||
         VirtualProtect(data_, size_ * sizeof(double), PAGE_READONLY, &previous) != FALSE;
}

size_t GuardedArray::firstTouched(size_t from) const {
  for (size_t i = from; i < size_; ++i) {
    if (!sameBits(data_[i], kUntouched)) {
      return i;
    }
  }
  return size_;
}

} // namespace check
