// The module's heap as the count checks show it: the module's own import
// slots of calloc and _msize point at the checker's while a ModuleHeap
// lives, so that the checker sees each block the module asks for and can
// answer as a heap may: refuse blocks of 2 GiB and more, or say that a
// block holds more bytes than were asked for.
#pragma once

#include "loaded_image.h"

#include <cstdint>
#include <optional>

namespace check {

class ModuleHeap {
public:
  // For the module that holds `inModule`. Requests of `refusedFrom` bytes
  // and more get null; _msize of a block it gave says `oversize` bytes (or
  // the truth when 0).
  ModuleHeap(const void *inModule, uint64_t refusedFrom, uint64_t oversize = 0);
  ~ModuleHeap();
  ModuleHeap(const ModuleHeap &) = delete;
  ModuleHeap &operator=(const ModuleHeap &) = delete;

  // False when the module imports no calloc from msvcrt.dll.
  bool hooked() const { return calloc_ && calloc_->found(); }

private:
  std::optional<ImportHook> calloc_;
  std::optional<ImportHook> msize_;
};

// True when `bytes` bytes at `start` lie in one block that the module's
// calloc gave it since the latest ModuleHeap began.
bool moduleBlockHolds(const void *start, uint64_t bytes);
// The size in bytes of the module's latest calloc request.
uint64_t lastModuleRequest();

} // namespace check
