// The module's calls of the runtime's heap, seen through its own import
// table: each operation takes one block from calloc, works in it, hands the
// procedure that block and frees it exactly once before it returns, and
// reads and writes nothing outside it; and nothing a procedure writes into
// a buffer reaches the next call; and many calls keep no memory, by the
// process's totals, whatever route the module took to the heap.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "loaded_image.h"
#include "pe_tables.h"
#include "private_memory.h"
#include "registry.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace check {

namespace {

// A block that calloc returned in the call being watched.
struct Block {
  const void *address = nullptr;
  size_t bytes = 0;
  int frees = 0;
  char *region = nullptr; // the pages that hold it
};

// The runtime calls of one operation. Written by the hooks, on the main
// thread only: no other thread calls the module while they are in place.
struct HeapLog {
  std::vector<Block> blocks;
  int callocs = 0;
  int msizes = 0;
  int memmoves = 0;
  const void *memmoveTo = nullptr;
  const void *memmoveFrom = nullptr;
  size_t memmoveBytes = 0;
  std::vector<std::string> strays; // what the hooks saw that the call must not do
  // What the procedure was handed, and whether it was a live block of the call.
  int procedureCalls = 0;
  const double *handed = nullptr;
  int32_t handedCount = -1;
  bool handedLiveBlock = false;
};
HeapLog g_log;
// Set once the module freed a block twice or one that was not its own: the
// real heap would not survive the same calls without the hooks.
bool g_heapHarmed = false;

Block *findBlock(const void *address) {
  for (Block &b : g_log.blocks) {
    if (b.address == address) {
      return &b;
    }
  }
  return nullptr;
}

// Whether `address` lies in the calling thread's stack: the one
// allocation that holds this function's own frame.
bool onStack(const void *address) {
  MEMORY_BASIC_INFORMATION at{}, frame{};
  const int local = 0;
  return address != nullptr && VirtualQuery(address, &at, sizeof at) != 0 &&
         VirtualQuery(&local, &frame, sizeof frame) != 0 &&
         at.AllocationBase == frame.AllocationBase;
}

std::string where(const void *address) {
  return format("%p%s", address, onStack(address) ? " (on the stack)" : "");
}

// The module's blocks end where a no-access page begins, so that a read or
// write past a block's end faults in the module at once; they start 16-byte
// aligned, as the runtime's do on 64-bit, and the few bytes between a
// block's end and the page, and those before its start, hold kFill, which
// must be there when the block is freed.
constexpr unsigned char kFill = 0xFF; // as doubles, NaNs
constexpr size_t kLargestGuarded = size_t{1} << 28;

size_t pageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// A block's bytes with the filled ones after it, to the next 16.
size_t aligned(size_t bytes) { return (bytes + 15) / 16 * 16; }
size_t dataPages(size_t bytes) { return (aligned(bytes) + pageSize() - 1) / pageSize(); }

// `bytes` zeroed bytes against a no-access page, in pages of their own.
Block guardedBlock(size_t bytes) {
  const size_t page = pageSize();
  const size_t pages = dataPages(bytes);
  auto *region = static_cast<char *>(
      VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (region == nullptr) {
    return {};
  }
  DWORD protection = 0;
  VirtualProtect(region + pages * page, page, PAGE_NOACCESS, &protection);
  char *start = region + pages * page - aligned(bytes);
  std::memset(region, kFill, pages * page);
  std::memset(start, 0, bytes);
  return {start, bytes, 0, region};
}

// Whether the bytes around `b` in its pages still hold kFill.
bool filledAround(const Block &b) {
  const char *start = static_cast<const char *>(b.address);
  const char *end = b.region + dataPages(b.bytes) * pageSize();
  const auto filled = [](const char *from, const char *to) {
    return std::all_of(from, to, [](char c) { return static_cast<unsigned char>(c) == kFill; });
  };
  return filled(b.region, start) && filled(start + b.bytes, end);
}

void *__cdecl hookedCalloc(size_t count, size_t size) {
  ++g_log.callocs;
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > kLargestGuarded) {
    // As a heap that cannot give so much; the request is kept to be judged,
    // as a block with nothing to free.
    g_log.blocks.push_back({nullptr, bytes, 1, nullptr});
    return nullptr;
  }
  const Block block = guardedBlock(bytes);
  if (block.address != nullptr) {
    g_log.blocks.push_back(block);
  }
  return const_cast<void *>(block.address);
}

// A block of the call is handed back to the heap once; anything else is
// kept from the real free, so that the heap survives to report it.
void __cdecl hookedFree(void *block) {
  if (block == nullptr) {
    return; // frees nothing
  }
  Block *b = findBlock(block);
  if (b == nullptr) {
    g_log.strays.push_back("freed " + where(block) + ", which no calloc of the call returned");
    g_heapHarmed = true;
    return;
  }
  if (++b->frees != 1) {
    g_heapHarmed = true;
    return;
  }
  if (!filledAround(*b)) {
    g_log.strays.push_back(format("wrote outside the %u bytes of the block calloc returned (%p)",
                                  static_cast<unsigned>(b->bytes), block));
  }
  // Its pages are gone: a later use of the block faults.
  VirtualFree(b->region, 0, MEM_RELEASE);
}

size_t __cdecl hookedMsize(void *block) {
  ++g_log.msizes;
  const Block *b = findBlock(block);
  if (b == nullptr || b->frees != 0) {
    g_log.strays.push_back("asked _msize of " + where(block) +
                           ", which is no live block of the call's calloc");
    return 0;
  }
  return b->bytes;
}

void *__cdecl hookedMemmove(void *to, const void *from, size_t bytes) {
  ++g_log.memmoves;
  g_log.memmoveTo = to;
  g_log.memmoveFrom = from;
  g_log.memmoveBytes = bytes;
  return std::memmove(to, from, bytes);
}

// Runtime calls that no operation makes: counted and passed on.
void *__cdecl hookedMalloc(size_t bytes) {
  g_log.strays.push_back(format("called malloc(%u)", static_cast<unsigned>(bytes)));
  return std::malloc(bytes);
}
void *__cdecl hookedRealloc(void *block, size_t bytes) {
  g_log.strays.push_back(format("called realloc(%p, %u)", block, static_cast<unsigned>(bytes)));
  // The call's blocks are not the runtime's: a heap that cannot grow them.
  return findBlock(block) != nullptr ? nullptr : std::realloc(block, bytes);
}
void *__cdecl hookedMemcpy(void *to, const void *from, size_t bytes) {
  g_log.strays.push_back(
      format("called memcpy(%p, %p, %u)", to, from, static_cast<unsigned>(bytes)));
  return std::memcpy(to, from, bytes);
}
void *__cdecl hookedMemset(void *to, int value, size_t bytes) {
  g_log.strays.push_back(
      format("called memset(%p, %d, %u)", to, value, static_cast<unsigned>(bytes)));
  return std::memset(to, value, bytes);
}

int32_t DBLBRIDGE_CALL heapProcedure(double *elements, int32_t length) {
  ++g_log.procedureCalls;
  g_log.handed = elements;
  g_log.handedCount = length;
  const Block *b = findBlock(elements);
  g_log.handedLiveBlock = b != nullptr && b->frees == 0 &&
                          b->bytes >= static_cast<size_t>(std::max(length, 0)) * sizeof(double);
  return 11;
}

// The module that holds the exports.
HMODULE exportingModule() {
  for (const Export &e : exports()) {
    if (const HMODULE module = e.address != nullptr ? moduleHolding(e.address) : nullptr) {
      return module;
    }
  }
  return nullptr;
}

// What went wrong in the runtime calls of `call`, which must ask calloc for
// `bytes` and work on `m` elements of the caller's `array` or its block.
void judge(Problems &problems, const std::string &call, Which which, size_t bytes, int32_t m,
           const double *array) {
  if (g_log.callocs != 1) {
    problems.push_back(format("%s called calloc %d times, not once", call.c_str(), g_log.callocs));
  } else if (g_log.blocks.size() == 1 && g_log.blocks[0].bytes != bytes) {
    problems.push_back(format("%s asked calloc for %u bytes, not %u", call.c_str(),
                              static_cast<unsigned>(g_log.blocks[0].bytes),
                              static_cast<unsigned>(bytes)));
  }
  for (const Block &b : g_log.blocks) {
    if (b.frees != 1) {
      problems.push_back(format("%s freed the block calloc returned (%p) %d times, not once",
                                call.c_str(), b.address, b.frees));
    }
  }
  const void *block = g_log.blocks.empty() ? nullptr : g_log.blocks[0].address;
  const int msizes = which == kDeliver ? 0 : 1;
  if (g_log.msizes != msizes) {
    problems.push_back(
        format("%s called _msize %d times, not %d", call.c_str(), g_log.msizes, msizes));
  }
  const int memmoves = (which == kDeliver || which == kReceive) && m > 0 ? 1 : 0;
  if (g_log.memmoves != memmoves) {
    problems.push_back(
        format("%s called memmove %d times, not %d", call.c_str(), g_log.memmoves, memmoves));
  } else if (memmoves == 1) {
    const void *to = which == kReceive ? block : array;
    const void *from = which == kReceive ? array : block;
    const size_t moved = static_cast<size_t>(m) * sizeof(double);
    if (g_log.memmoveTo != to || g_log.memmoveFrom != from || g_log.memmoveBytes != moved) {
      problems.push_back(format("%s copied %u bytes from %s into %s, not %u from %p into %p",
                                call.c_str(), static_cast<unsigned>(g_log.memmoveBytes),
                                where(g_log.memmoveFrom).c_str(), where(g_log.memmoveTo).c_str(),
                                static_cast<unsigned>(moved), from, to));
    }
    if (which == kReceive && g_log.memmoveTo != block && onStack(g_log.memmoveTo)) {
      problems.push_back(call + " copied the caller's array onto the stack, not into the heap");
    }
  }
  if (which == kRead || which == kWrite) {
    if (g_log.procedureCalls != 1) {
      problems.push_back(
          format("%s called the procedure %d times", call.c_str(), g_log.procedureCalls));
    } else if (!g_log.handedLiveBlock || g_log.handed != block || g_log.handedCount != m) {
      problems.push_back(format("%s handed the procedure %s with count %d, not the block calloc "
                                "returned in the call (%p) with count %d",
                                call.c_str(), where(g_log.handed).c_str(), g_log.handedCount, block,
                                m));
    }
  }
  for (const std::string &stray : g_log.strays) {
    problems.push_back(call + " " + stray);
  }
}

void checkRuntimeCalls(Report &report) {
  const HMODULE module = exportingModule();
  const ImportHook hooks[] = {
      {module, "calloc", reinterpret_cast<void *>(hookedCalloc)},
      {module, "free", reinterpret_cast<void *>(hookedFree)},
      {module, "_msize", reinterpret_cast<void *>(hookedMsize)},
      {module, "memmove", reinterpret_cast<void *>(hookedMemmove)},
      {module, "malloc", reinterpret_cast<void *>(hookedMalloc)},
      {module, "realloc", reinterpret_cast<void *>(hookedRealloc)},
      {module, "memcpy", reinterpret_cast<void *>(hookedMemcpy)},
      {module, "memset", reinterpret_cast<void *>(hookedMemset)},
  };
  const bool seen = hooks[0].found() && hooks[1].found();

  // A 16-byte aligned array of 1000 reciprocals, as VBA's own arrays start.
  std::vector<double> storage(kMaxDelivered + 2);
  double *array = storage.data() + (reinterpret_cast<uintptr_t>(storage.data()) % 16 != 0 ? 1 : 0);
  const std::vector<double> values = reciprocals(kMaxDelivered);

  const struct {
    Which which;
    std::vector<int32_t> counts;
    const char *what;
  } operations[] = {
      {kReceive,
       {0, 1, 1000, -1},
       "receiveVBA (counts 0, 1, 1000, -1) takes one block from calloc for its copy, asks its "
       "_msize, copies the caller's array into it with memmove, frees it once and calls nothing "
       "else of the runtime"},
      {kDeliver,
       {0, 3, 1000, 5000},
       "deliverVBA (limits 0, 3, 1000, 5000) takes one block of 1000 doubles from calloc for its "
       "table, copies it into the caller's array with memmove, frees it once and calls nothing "
       "else of the runtime"},
      {kWrite,
       {0, 4, 1000, -1},
       "trigger_writeVBA (counts 0, 4, 1000, -1) hands the procedure the block calloc returned in "
       "the call, asks its _msize, frees it once after the procedure and calls nothing else of "
       "the runtime"},
      {kRead,
       {0, 4, 1000, -1},
       "trigger_readVBA (counts 0, 4, 1000, -1) hands the procedure the block calloc returned in "
       "the call, asks its _msize, frees it once after the procedure and calls nothing else of "
       "the runtime"},
  };
  for (const auto &operation : operations) {
    Problems problems;
    if (!seen) {
      problems.push_back("it does not import calloc and free from msvcrt.dll, so its heap calls "
                         "cannot be seen");
    } else if (present(problems, operation.which)) {
      for (const int32_t count : operation.counts) {
        const bool deliver = operation.which == kDeliver;
        const int32_t m = deliver ? std::clamp(count, 0, kMaxDelivered) : std::max(count, 0);
        const size_t bytes = static_cast<size_t>(deliver ? kMaxDelivered : m) * sizeof(double);
        std::vector<double> target;
        double *at = array;
        if (operation.which == kDeliver && count > kMaxDelivered) {
          target.assign(static_cast<size_t>(count), kUntouched);
          at = target.data();
        } else {
          std::copy(values.begin(), values.end(), array);
        }
        const char *name = exports()[operation.which].name;
        const std::string call = operation.which == kReceive || operation.which == kDeliver
                                     ? format("%s(array, %d)", name, count)
                                     : format("%s(procedure, %d)", name, count);
        const InModule in(call + " with its runtime calls counted");
        g_log = HeapLog{};
        switch (operation.which) {
        case kReceive:
          receiveVBA(at, count);
          break;
        case kDeliver:
          deliverVBA(at, count);
          break;
        default:
          trigger(operation.which, count, heapProcedure);
        }
        judge(problems, call, operation.which, bytes, m, at);
      }
    }
    report.check(operation.what, problems);
  }
  g_log = HeapLog{};
}

// A procedure that writes over its whole buffer.
int32_t DBLBRIDGE_CALL overwritingProcedure(double *elements, int32_t length) {
  std::fill_n(elements, std::max(length, 0), 9.5);
  return 0;
}

void checkFreshBuffers(Report &report) {
  Problems problems;
  const std::vector<double> ones = reciprocals(4);
  if (present(problems, kWrite)) {
    for (int round = 0; round < 3 && problems.empty(); ++round) {
      trigger(kWrite, 4, overwritingProcedure);
      resetLog({}, 0);
      trigger(kWrite, 4);
      if (!sameBits(procedureLog().seen, ones)) {
        problems.push_back(format("after a procedure wrote 9.5 over its buffer, trigger_writeVBA"
                                  "(procedure, 4) handed the next one %s, not 1, 0.5, 1/3, 0.25",
                                  procedureLog().seen.empty()
                                      ? "nothing"
                                      : format("%.17g, ...", procedureLog().seen[0]).c_str()));
      }
    }
  }
  if (present(problems, kRead)) {
    for (int round = 0; round < 3 && problems.empty(); ++round) {
      trigger(kRead, 4, overwritingProcedure);
      resetLog({}, 0);
      const int32_t result = trigger(kRead, 4);
      if (!sameBits(procedureLog().seen, std::vector<double>(4, 0.0)) || result != 0) {
        problems.push_back(format("after a procedure wrote 9.5 over its buffer, trigger_readVBA"
                                  "(procedure, 4) with a procedure that writes nothing returned "
                                  "%d and did not hand it zeros",
                                  result));
      }
    }
  }
  report.check("what a procedure writes over its buffer does not reach the next call: "
               "trigger_writeVBA then hands 1, 0.5, 1/3, 0.25 again and trigger_readVBA zeros",
               problems);
}

// Calls of each operation whose memory is totalled, after a few that may
// grow the heap to its working size; and the most they may keep, far above
// a heap's own slack and far below a block of 1 KB a call.
constexpr int kWarmCalls = 100;
constexpr int kMemoryCalls = 20000;
constexpr int32_t kMemoryCount = 100;
constexpr uint64_t kMostKeptByCalls = 16u << 20;

// A procedure that does nothing: the calls are the module's alone.
int32_t DBLBRIDGE_CALL idleProcedure(double *, int32_t) { return 0; }

// Arrays on a 16-byte boundary, the target as large as deliverVBA ever
// writes: the checks before judge what a module does with others.
struct alignas(16) MemoryArrays {
  double source[kMemoryCount];
  double target[kMaxDelivered];
};

void callEach(int times, MemoryArrays &arrays) {
  for (int i = 0; i < times; ++i) {
    deliverVBA(arrays.target, kMemoryCount);
    receiveVBA(arrays.source, kMemoryCount);
    trigger(kRead, kMemoryCount, idleProcedure);
    trigger(kWrite, kMemoryCount, idleProcedure);
  }
}

} // namespace

static void checkCallMemory(Report &report) {
  Problems problems;
  if (present(problems, kDeliver) && present(problems, kReceive) && present(problems, kRead) &&
      present(problems, kWrite)) {
    const InModule in("calls of each operation, their memory totalled");
    static MemoryArrays arrays;
    std::fill_n(arrays.source, kMemoryCount, 0.5);
    callEach(kWarmCalls, arrays);
    const uint64_t before = committedPrivateBytes();
    callEach(kMemoryCalls, arrays);
    const uint64_t after = committedPrivateBytes();
    if (after > before + kMostKeptByCalls) {
      problems.push_back(
          format("the process's committed private memory grew by %llu MB, %llu "
                 "bytes a call",
                 static_cast<unsigned long long>((after - before) >> 20),
                 static_cast<unsigned long long>((after - before) / (4u * kMemoryCalls))));
    }
  }
  report.check(format("%d calls of each operation with count %d: the process's committed private "
                      "memory grows by less than %llu MB",
                      kMemoryCalls, kMemoryCount,
                      static_cast<unsigned long long>(kMostKeptByCalls >> 20)),
               problems);
}

// After the calls have kept the convention, on arrays that any sound call
// handles, so that a module that earlier checks judge first is judged
// there, not crashed here.
const Registered kMemory{{.name = "the memory its calls keep",
                          .needs = kLoaded | kSoundHeap | kSoundCalls,
                          .run = [](const Scope &s) {
                            checkCallMemory(s.report);
                            return Found::kNothing;
                          }}};

static bool checkHeap(Report &report) {
  checkRuntimeCalls(report);
  if (g_heapHarmed) {
    return false;
  }
  checkFreshBuffers(report);
  return true;
}

const Registered kGroup{{.name = "the heap",
                         .needs = kLoaded,
                         .takes = kSoundHeap,
                         // The tables as the loader left them, before any call.
                         .after = {"its tables"},
                         .run = [](const Scope &s) {
                           return checkHeap(s.report) ? Found::kNothing : Found::kHeapBroken;
                         }}};

} // namespace check
