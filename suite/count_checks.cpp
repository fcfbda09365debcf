// Every class of count for every operation: 0, 1, a few, 999, 1000, 1001,
// a million, the huge counts whose buffers take 2 GiB and more, negative.
// Caller arrays end in sentinels that nothing may read or write.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "pe_tables.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace check {

namespace {

constexpr int32_t kMillion = 1000000;
constexpr int32_t kCounts[] = {
    0, 1, 3, 999, 1000, 1001, kMillion, -1, std::numeric_limits<int32_t>::min()};
// Past every caller array: enough sentinels to see a whole table of 1000
// written where none may be, then a page that cannot be read or written.
constexpr size_t kSentinels = kMaxDelivered + 4;

int32_t nonNegative(int32_t count) { return count < 0 ? 0 : count; }

// 1/1 .. 1/n for every n the checks use, computed once.
const std::vector<double> &manyReciprocals() {
  static const std::vector<double> values = reciprocals(kMillion);
  return values;
}

// True when `array` starts with the first `n` of `expected`, bit for bit.
bool startsWith(const double *array, size_t n, const std::vector<double> &expected) {
  return n <= expected.size() && std::equal(array, array + n, expected.begin(),
                                            [](double a, double b) { return sameBits(a, b); });
}

// A caller's array of `size` doubles and the sentinels after it, all
// kUntouched, that ends where a no-access page begins: going further than
// the sentinels crashes at once, in the case that did it, instead of
// corrupting the checker's heap.
class GuardedArray {
public:
  explicit GuardedArray(size_t size) : size_(size + kSentinels) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    const size_t bytes = size_ * sizeof(double);
    length_ = (bytes + page - 1) / page * page + page;
    base_ = static_cast<char *>(
        VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ != nullptr) {
      DWORD previous = 0;
      VirtualProtect(base_ + length_ - page, page, PAGE_NOACCESS, &previous);
      data_ = reinterpret_cast<double *>(base_ + length_ - page - bytes);
      std::fill_n(data_, size_, kUntouched);
    }
  }
  ~GuardedArray() {
    if (base_ != nullptr) {
      VirtualFree(base_, 0, MEM_RELEASE);
    }
  }
  GuardedArray(const GuardedArray &) = delete;
  GuardedArray &operator=(const GuardedArray &) = delete;

  bool made() const { return data_ != nullptr; }
  double *data() { return data_; }
  // The elements, sentinels included.
  size_t size() const { return size_; }
  // The first element from `from` on that is not kUntouched; size() if none.
  size_t firstTouched(size_t from) const {
    for (size_t i = from; i < size_; ++i) {
      if (!sameBits(data_[i], kUntouched)) {
        return i;
      }
    }
    return size_;
  }

private:
  size_t size_;
  size_t length_ = 0;
  char *base_ = nullptr;
  double *data_ = nullptr;
};

void checkDeliverCounts(Report &report) {
  Problems problems;
  if (present(problems, kDeliver)) {
    const int32_t limits[] = {0,
                              1,
                              3,
                              999,
                              1000,
                              1001,
                              kMillion,
                              1 << 28,
                              std::numeric_limits<int32_t>::max(),
                              -1,
                              std::numeric_limits<int32_t>::min()};
    for (const int32_t limit : limits) {
      // An array of `limit` elements, up to a million; past that, of the
      // 1000 that are the most deliverVBA may write.
      const int32_t n = std::min(nonNegative(limit), kMaxDelivered);
      const size_t size =
          limit > kMillion ? kMaxDelivered : static_cast<size_t>(nonNegative(limit));
      GuardedArray array(size);
      if (!array.made()) {
        problems.push_back(
            format("no memory for an array of %u elements", static_cast<unsigned>(size)));
        continue;
      }
      const InModule in(format("deliverVBA(array, %d)", limit));
      const int32_t result = deliverVBA(array.data(), limit);
      if (result != n) {
        problems.push_back(format("deliverVBA(array, %d) returned %d, not %d", limit, result, n));
      }
      if (!startsWith(array.data(), static_cast<size_t>(n), manyReciprocals())) {
        problems.push_back(format("deliverVBA(array, %d) did not write 1/1 .. 1/%d", limit, n));
      }
      if (const size_t touched = array.firstTouched(static_cast<size_t>(n));
          touched != array.size()) {
        problems.push_back(format("deliverVBA(array, %d) wrote element %u (%.17g), past the %d "
                                  "it may write",
                                  limit, static_cast<unsigned>(touched + 1), array.data()[touched],
                                  n));
      }
    }
  }
  report.check("deliverVBA with limits 0, 1, 3, 999, 1000, 1001, 10^6, 2^28, 2^31-1, -1 and "
               "-2^31 writes exactly min(limit, 1000) reciprocals (none for 0 and below), returns "
               "that many and leaves the sentinels past them alone",
               problems);
}

void checkReceiveCounts(Report &report) {
  Problems problems;
  if (present(problems, kReceive)) {
    for (const int32_t length : kCounts) {
      // Ones, so that the sum is the number of elements added; a sentinel
      // read as well takes 7.25 off it.
      const auto n = static_cast<size_t>(nonNegative(length));
      GuardedArray array(n);
      if (!array.made()) {
        problems.push_back(
            format("no memory for an array of %u elements", static_cast<unsigned>(n)));
        continue;
      }
      std::fill_n(array.data(), n, 1.0);
      const InModule in(format("receiveVBA(array, %d)", length));
      const int32_t result = receiveVBA(array.data(), length);
      if (result != nonNegative(length)) {
        problems.push_back(format("receiveVBA(%u ones, %d) returned %d, not %d",
                                  static_cast<unsigned>(n), length, result, nonNegative(length)));
      }
      if (!std::all_of(array.data(), array.data() + n, [](double x) { return sameBits(x, 1.0); }) ||
          array.firstTouched(n) != array.size()) {
        problems.push_back(format("receiveVBA(array, %d) wrote into the caller's array", length));
      }
    }
  }
  report.check("receiveVBA with lengths 0, 1, 3, 999, 1000, 1001, 10^6, -1 and -2^31 adds exactly "
               "the `length` elements (none for 0 and below), past 1000 too, and reads no sentinel",
               problems);
}

void checkTriggerCounts(Report &report) {
  Problems problems;
  for (const Which which : {kWrite, kRead}) {
    if (!present(problems, which)) {
      continue;
    }
    const char *name = exports()[which].name;
    for (const int32_t length : kCounts) {
      const int32_t n = nonNegative(length);
      const std::string call = format("%s(procedure, %d)", name, length);
      // trigger_readVBA's procedure writes ones: the result counts them.
      resetLog(which == kRead ? std::vector<double>(static_cast<size_t>(n), 1.0)
                              : std::vector<double>{},
               37, static_cast<size_t>(n));
      int32_t result = 0;
      {
        const InModule in(call);
        result = trigger(which, length);
      }
      expectOneCall(problems, call.c_str(), n);
      const ProcedureLog &log = procedureLog();
      if (log.calls == 1 && log.count == n) {
        const bool handed = which == kWrite
                                ? startsWith(log.seen.data(), log.seen.size(), manyReciprocals())
                                : std::all_of(log.seen.begin(), log.seen.end(),
                                              [](double x) { return sameBits(x, 0.0); });
        if (!handed) {
          problems.push_back(call + (which == kWrite ? " did not hand 1/1 .. 1/n"
                                                     : " did not hand a zero-filled buffer"));
        }
      }
      const int32_t expected = which == kWrite ? 37 : n;
      if (result != expected) {
        problems.push_back(format("%s returned %d, not %d", call.c_str(), result, expected));
      }
    }
  }
  report.check("each trigger with counts 0, 1, 3, 999, 1000, 1001, 10^6, -1 and -2^31 calls its "
               "procedure once with exactly the count (0 for 0 and below), hands 1/1 .. 1/n or "
               "zeros, and trigger_readVBA adds all n elements the procedure wrote",
               problems);
}

// The module's calloc, seen through its import slot while a RefusingCalloc
// lives. Requests of 2 GiB and more get null, as from a heap that has no
// such block (a 32-bit heap never has one; on 64-bit the checker would
// otherwise have the module fill or add gigabytes); the others go to the
// calloc that the slot held, and the blocks they give are kept.
struct Block {
  const char *start;
  uint64_t bytes;
};
struct CallocRecord {
  Block blocks[8];
  size_t kept = 0;
  uint64_t lastBytes = 0; // of the latest request
  bool lastRefused = false;
};
CallocRecord g_calloc;
using CallocFn = void *(__cdecl *)(size_t, size_t);
CallocFn g_previousCalloc = nullptr;
constexpr uint64_t kRefusedBytes = uint64_t{1} << 31;

void *__cdecl refusingCalloc(size_t count, size_t size) {
  uint64_t bytes = 0;
  const bool overflows = __builtin_mul_overflow(uint64_t{count}, uint64_t{size}, &bytes);
  g_calloc.lastBytes = overflows ? ~uint64_t{0} : bytes;
  g_calloc.lastRefused = overflows || bytes >= kRefusedBytes;
  if (g_calloc.lastRefused) {
    return nullptr;
  }
  void *block = g_previousCalloc(count, size);
  if (block != nullptr) {
    g_calloc.blocks[g_calloc.kept++ % std::size(g_calloc.blocks)] = {static_cast<char *>(block),
                                                                     bytes};
  }
  return block;
}

class RefusingCalloc {
public:
  explicit RefusingCalloc(const void *inModule) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(inModule), &module)) {
      slot_ = pe::importSlot(module, "msvcrt.dll", "calloc");
    }
    if (slot_ != nullptr) {
      g_previousCalloc =
          reinterpret_cast<CallocFn>(exchange(reinterpret_cast<void *>(refusingCalloc)));
    }
  }
  ~RefusingCalloc() {
    if (slot_ != nullptr) {
      exchange(reinterpret_cast<void *>(g_previousCalloc));
    }
  }
  RefusingCalloc(const RefusingCalloc &) = delete;
  RefusingCalloc &operator=(const RefusingCalloc &) = delete;
  bool hooked() const { return slot_ != nullptr; }

private:
  void *exchange(void *value) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof(void *), PAGE_READWRITE, &protection);
    void *previous = *slot_;
    *slot_ = value;
    VirtualProtect(slot_, sizeof(void *), protection, &protection);
    return previous;
  }
  void **slot_ = nullptr;
};

// One call of a trigger with a huge count, and what its procedure found.
struct HugeCall {
  Which which = kRead;
  int32_t length = 0;
  double last = 0.0; // what trigger_writeVBA must have put in the last element
  int calls = 0;
  int32_t count = -1;
};
HugeCall g_huge;
// The check's line, and whether it has been printed.
const char *const kHugeCheck =
    "each trigger with counts 2^28, 2^28+1, 2^29, 2^29+1, 2^30 and 2^31-1 (2 GiB and more, "
    "which the checker's heap refuses) calls its procedure once, with count 0 or with a block "
    "that holds every element it is told of";
bool g_hugeReported = false;
Problems g_hugeProblems;

// A problem the procedure found is said at once, with those before it: a
// module that handed too small a block may crash on its way back.
void hugeProblem(std::string problem) {
  g_hugeProblems.push_back(std::move(problem));
  if (!g_hugeReported) {
    g_hugeReported = true;
    report().check(kHugeCheck, g_hugeProblems);
  }
}

// True when the `count` elements at `elements` lie in a block that the
// module's calloc gave it, of at least that many bytes.
bool backed(const double *elements, int32_t count) {
  const auto *start = reinterpret_cast<const char *>(elements);
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(count)} * sizeof(double);
  const size_t kept = std::min(g_calloc.kept, std::size(g_calloc.blocks));
  return std::any_of(g_calloc.blocks, g_calloc.blocks + kept, [&](const Block &b) {
    return start >= b.start && static_cast<uint64_t>(start - b.start) + bytes <= b.bytes;
  });
}

// Touches only the last element it is told of: writes 2 there for
// trigger_readVBA, reads 1/n there for trigger_writeVBA.
int32_t DBLBRIDGE_CALL lastElementProcedure(double *elements, int32_t length) {
  ++g_huge.calls;
  g_huge.count = length;
  if (length <= 0) {
    return 12;
  }
  const std::string call = format("%s(procedure, %d)", exports()[g_huge.which].name, g_huge.length);
  if (elements == nullptr || !backed(elements, length)) {
    hugeProblem(format("%s told the procedure of %d elements at 0x%p, but the module's calloc "
                       "gave it no block of %llu bytes there (its last request was for %llu "
                       "bytes)",
                       call.c_str(), length, static_cast<void *>(elements),
                       static_cast<unsigned long long>(uint64_t{static_cast<uint32_t>(length)} * 8),
                       static_cast<unsigned long long>(g_calloc.lastBytes)));
    return 12;
  }
  double &last = elements[length - 1];
  if (g_huge.which == kRead) {
    last = 2.0;
  } else if (length == g_huge.length && !sameBits(last, g_huge.last)) {
    hugeProblem(
        format("%s handed %.17g as the last element, not 1/%d", call.c_str(), last, length));
  }
  return 12;
}

void checkHugeCounts(Report &report) {
  Problems &problems = g_hugeProblems;
  problems.clear();
  g_hugeReported = false;
  for (const Which which : {kRead, kWrite}) {
    if (!present(problems, which)) {
      continue;
    }
    for (const int32_t length : {1 << 28, (1 << 28) + 1, 1 << 29, (1 << 29) + 1, 1 << 30,
                                 std::numeric_limits<int32_t>::max()}) {
      const std::string call = format("%s(procedure, %d)", exports()[which].name, length);
      g_huge = HugeCall{};
      g_huge.which = which;
      g_huge.length = length;
      g_huge.last = reciprocal(length);
      g_calloc = CallocRecord{};
      int32_t result = 0;
      {
        const RefusingCalloc refusing(exports()[which].address);
        if (!refusing.hooked()) {
          problems.push_back(format("%s not called: the module imports no calloc from "
                                    "msvcrt.dll whose huge requests the checker could refuse",
                                    call.c_str()));
          continue;
        }
        const InModule in(call);
        result = trigger(which, length, lastElementProcedure);
      }
      if (g_huge.calls != 1) {
        problems.push_back(format("%s called the procedure %d times", call.c_str(), g_huge.calls));
      } else if (g_huge.count != 0 && g_huge.count != length) {
        problems.push_back(format("%s called the procedure with count %d, neither %d nor 0",
                                  call.c_str(), g_huge.count, length));
      }
      const int32_t expected = which == kWrite ? 12 : (g_huge.count == length ? 2 : 0);
      if (result != expected) {
        problems.push_back(format("%s returned %d, not %d", call.c_str(), result, expected));
      }
    }
  }
  if (!g_hugeReported) {
    report.check(kHugeCheck, problems);
  }
}

} // namespace

void checkCounts(Report &report) {
  checkDeliverCounts(report);
  checkReceiveCounts(report);
  checkTriggerCounts(report);
  checkHugeCounts(report);
}

} // namespace check
