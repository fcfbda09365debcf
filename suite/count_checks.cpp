// Every class of count for every operation: 0, 1, a few, 999, 1000, 1001,
// a million, the huge counts whose buffers take 2 GiB and more, negative.
// Caller arrays end in sentinels that nothing may read or write.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "guarded_array.h"
#include "module_heap.h"
#include "registry.h"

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
      GuardedArray array(size + kSentinels);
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
      GuardedArray array(n + kSentinels);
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

// What countingProcedure found on its calls: it looks at the buffer where
// it lies, without copying a million elements, and for trigger_readVBA
// fills it with ones, so that the result counts them.
struct CountedCall {
  Which which = kRead;
  int calls = 0;
  int32_t count = -1;
  bool handedRight = true;
};
CountedCall g_counted;

int32_t DBLBRIDGE_CALL countingProcedure(double *elements, int32_t length) {
  ++g_counted.calls;
  g_counted.count = length;
  if (length > 0) {
    const auto n = static_cast<size_t>(length);
    g_counted.handedRight =
        g_counted.which == kWrite
            ? startsWith(elements, n, manyReciprocals())
            : std::all_of(elements, elements + n, [](double x) { return sameBits(x, 0.0); });
    if (g_counted.which == kRead) {
      std::fill_n(elements, n, 1.0);
    }
  }
  return 37;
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
      g_counted = CountedCall{};
      g_counted.which = which;
      int32_t result = 0;
      {
        const InModule in(call);
        result = trigger(which, length, countingProcedure);
      }
      if (g_counted.calls != 1) {
        problems.push_back(
            format("%s called the procedure %d times", call.c_str(), g_counted.calls));
      } else if (g_counted.count != n) {
        problems.push_back(format("%s called the procedure with count %d, not %d", call.c_str(),
                                  g_counted.count, n));
      } else if (!g_counted.handedRight) {
        problems.push_back(call + (which == kWrite ? " did not hand 1/1 .. 1/n"
                                                   : " did not hand a zero-filled buffer"));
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

// Blocks of 2 GiB and more are refused to the module in the checks below,
// as by a heap that has none: a 32-bit heap never has one, and on 64-bit
// the checker would otherwise have the module fill or add gigabytes.
constexpr uint64_t kRefusedBytes = uint64_t{1} << 31;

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

// Touches only the last element it is told of: writes 2 there for
// trigger_readVBA, reads 1/n there for trigger_writeVBA.
int32_t DBLBRIDGE_CALL lastElementProcedure(double *elements, int32_t length) {
  ++g_huge.calls;
  g_huge.count = length;
  if (length <= 0) {
    return 12;
  }
  const std::string call = format("%s(procedure, %d)", exports()[g_huge.which].name, g_huge.length);
  if (elements == nullptr ||
      !moduleBlockHolds(elements, uint64_t{static_cast<uint32_t>(length)} * sizeof(double))) {
    hugeProblem(format("%s told the procedure of %d elements at 0x%p, but the module's calloc "
                       "gave it no block of %llu bytes there (its last request was for %llu "
                       "bytes)",
                       call.c_str(), length, static_cast<void *>(elements),
                       static_cast<unsigned long long>(uint64_t{static_cast<uint32_t>(length)} * 8),
                       static_cast<unsigned long long>(lastModuleRequest())));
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
      int32_t result = 0;
      {
        const ModuleHeap heap(exports()[which].address, kRefusedBytes);
        if (!heap.hooked()) {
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

// Blocks that the heap says are larger than asked for, as a heap may: with
// 2^31 + 8008 bytes, and on 64-bit 2^32 + 8, for blocks of 1001 elements. A
// count worked out from the size in 32 bits turns negative or small there,
// as it does for real blocks of 2 GiB and more.
void checkOversizedBlocks(Report &report) {
  constexpr int32_t kLength = 1001;
  std::vector<uint64_t> sizes = {(uint64_t{1} << 31) + kLength * sizeof(double)};
  if (sizeof(size_t) > 4) {
    sizes.push_back((uint64_t{1} << 32) + sizeof(double));
  }
  Problems problems;
  for (const Which which : {kReceive, kWrite, kRead}) {
    if (!present(problems, which)) {
      continue;
    }
    for (const uint64_t size : sizes) {
      const std::string call =
          format("%s(%s, %d) with _msize saying %llu bytes", exports()[which].name,
                 which == kReceive ? "array" : "procedure", kLength,
                 static_cast<unsigned long long>(size));
      GuardedArray array(kLength + kSentinels);
      if (!array.made()) {
        problems.push_back(call + " not made: no memory for its array");
        continue;
      }
      std::fill_n(array.data(), kLength, 1.0);
      resetLog(which == kRead ? std::vector<double>(kLength, 1.0) : std::vector<double>{}, 37,
               kLength);
      int32_t result = 0;
      {
        const ModuleHeap heap(exports()[which].address, kRefusedBytes, size);
        if (!heap.hooked()) {
          problems.push_back(call + " not made: the module imports no calloc from msvcrt.dll");
          continue;
        }
        const InModule in(call);
        result = which == kReceive ? receiveVBA(array.data(), kLength) : trigger(which, kLength);
      }
      if (which != kReceive) {
        expectOneCall(problems, call.c_str(), kLength);
      }
      const int32_t expected = which == kWrite ? 37 : kLength;
      if (result != expected) {
        problems.push_back(format("%s returned %d, not %d", call.c_str(), result, expected));
      }
    }
  }
  report.check("receiveVBA and each trigger with 1001 elements in blocks that the heap says hold "
               "2^31 + 8008 bytes (and 2^32 + 8 on 64-bit) still work with exactly 1001: a "
               "block's size is not read into 32 bits",
               problems);
}

static void checkCounts(Report &report) {
  checkDeliverCounts(report);
  checkReceiveCounts(report);
  checkTriggerCounts(report);
  checkHugeCounts(report);
  checkOversizedBlocks(report);
}

// A module that reads past its count or assumes its arrays aligned is
// named by the guarded arrays of the pointers first.
const Registered kGroup{{.name = "the counts",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkCounts}};

} // namespace check
