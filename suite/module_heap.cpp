#include "module_heap.h"

#include "loaded_image.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

namespace check {

namespace {

struct Block {
  const char *start;
  uint64_t bytes;
};

// One ModuleHeap at a time, on the thread that made it.
struct Record {
  Block blocks[8]; // the latest ones
  size_t kept = 0;
  uint64_t lastRequest = 0;
  uint64_t refusedFrom = 0;
  uint64_t oversize = 0;
};
Record g_record;

using CallocFn = void *(__cdecl *)(size_t, size_t);
using MsizeFn = size_t(__cdecl *)(void *);
CallocFn g_calloc = nullptr; // what the slots held before
MsizeFn g_msize = nullptr;

const Block *blockAt(const void *start) {
  const size_t kept = std::min(g_record.kept, std::size(g_record.blocks));
  const Block *begin = g_record.blocks;
  const Block *end = begin + kept;
  const Block *found = std::find_if(begin, end, [&](const Block &b) { return b.start == start; });
  return found != end ? found : nullptr;
}

void *__cdecl seenCalloc(size_t count, size_t size) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(uint64_t{count}, uint64_t{size}, &bytes)) {
    bytes = ~uint64_t{0};
  }
  g_record.lastRequest = bytes;
  if (bytes >= g_record.refusedFrom) {
    return nullptr;
  }
  void *block = g_calloc(count, size);
  if (block != nullptr) {
    g_record.blocks[g_record.kept++ % std::size(g_record.blocks)] = {static_cast<char *>(block),
                                                                     bytes};
  }
  return block;
}

size_t __cdecl seenMsize(void *block) {
  if (g_record.oversize != 0 && blockAt(block) != nullptr) {
    return static_cast<size_t>(g_record.oversize);
  }
  return g_msize(block);
}

} // namespace

ModuleHeap::ModuleHeap(const void *inModule, uint64_t refusedFrom, uint64_t oversize) {
  g_record = Record{};
  g_record.refusedFrom = refusedFrom;
  g_record.oversize = oversize;
  const HMODULE module = moduleHolding(inModule);
  // The originals are known before the module's next call can reach the
  // hooks: all runs on this one thread.
  calloc_.emplace(module, "calloc", reinterpret_cast<void *>(seenCalloc));
  g_calloc = reinterpret_cast<CallocFn>(calloc_->original());
  msize_.emplace(module, "_msize", reinterpret_cast<void *>(seenMsize));
  g_msize = reinterpret_cast<MsizeFn>(msize_->original());
}

ModuleHeap::~ModuleHeap() = default;

bool moduleBlockHolds(const void *start, uint64_t bytes) {
  const auto *at = static_cast<const char *>(start);
  const size_t kept = std::min(g_record.kept, std::size(g_record.blocks));
  return std::any_of(g_record.blocks, g_record.blocks + kept, [&](const Block &b) {
    return at >= b.start && static_cast<uint64_t>(at - b.start) + bytes <= b.bytes;
  });
}

uint64_t lastModuleRequest() { return g_record.lastRequest; }

} // namespace check
