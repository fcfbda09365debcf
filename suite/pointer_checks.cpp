// The pointers a host hands the module: null procedures and null arrays with
// nothing to do, arrays that end where a no-access page begins, read-only
// sources, bit patterns that must come back as they went, arrays that start
// 8 bytes past a multiple of 16, and a source too large for any stack.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "fp_settings.h"
#include "guarded_array.h"
#include "registry.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace check {

namespace {

// Element i of the sources below: halves and quarters, whose sums are
// exact, so the expected result is plain arithmetic.
double sourceElement(size_t i) { return 0.5 * static_cast<double>(i % 5) - 0.75; }

int32_t sourceSum(size_t count) {
  const fp::ReferenceArithmetic reference;
  double total = 0.0;
  for (size_t i = 0; i < count; ++i) {
    total += sourceElement(i);
  }
  return truncated32(total);
}

double fromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void checkNullProcedures(Report &report) {
  Problems problems;
  for (const Which which : {kWrite, kRead}) {
    if (!present(problems, which)) {
      continue;
    }
    for (const int32_t count : {0, 1, 1000, -1}) {
      const std::string call = format("%s(null procedure, %d)", exports()[which].name, count);
      const InModule in(call);
      const int32_t result = callExport(which, 0, count);
      if (result != 0) {
        problems.push_back(format("%s returned %d", call.c_str(), result));
      }
    }
  }
  report.check("trigger_writeVBA and trigger_readVBA with a null procedure (counts 0, 1, 1000, -1) "
               "call nothing and return 0",
               problems);
}

void checkNullArrays(Report &report) {
  Problems problems;
  for (const Which which : {kReceive, kDeliver}) {
    if (!present(problems, which)) {
      continue;
    }
    for (const int32_t count : {0, -1}) {
      const std::string call = format("%s(null array, %d)", exports()[which].name, count);
      const InModule in(call);
      const int32_t result = callExport(which, 0, count);
      if (result != 0) {
        problems.push_back(format("%s returned %d", call.c_str(), result));
      }
    }
  }
  report.check("receiveVBA and deliverVBA of a null array with count 0 (and -1) touch nothing "
               "and return 0",
               problems);
}

constexpr size_t kEdgeCounts[] = {0, 1, 3, 999, 1000, 1001};

void checkReceiveAtPageEnd(Report &report) {
  Problems problems;
  if (present(problems, kReceive)) {
    for (const size_t count : kEdgeCounts) {
      GuardedArray array(count);
      if (!array.made()) {
        problems.push_back(format("no pages for %u elements", static_cast<unsigned>(count)));
        continue;
      }
      for (size_t i = 0; i < count; ++i) {
        array.data()[i] = sourceElement(i);
      }
      if (!array.readOnly()) {
        problems.push_back("the source's pages would not become read-only");
        continue;
      }
      const std::string call =
          format("receiveVBA(%u read-only elements ending at a no-access page, %u)",
                 static_cast<unsigned>(count), static_cast<unsigned>(count));
      const InModule in(call);
      const int32_t result = receiveVBA(array.data(), array.count());
      if (result != sourceSum(count)) {
        problems.push_back(format("%s gave %d, not %d", call.c_str(), result, sourceSum(count)));
      }
    }
  }
  report.check("receiveVBA of read-only arrays that end where a no-access page begins (0, 1, 3, "
               "999, 1000, 1001 elements) reads their elements only, writes none and returns "
               "their sum",
               problems);
}

void checkDeliverAtPageEnd(Report &report) {
  Problems problems;
  if (present(problems, kDeliver)) {
    const std::vector<double> expected = reciprocals(kMaxDelivered);
    for (const size_t count : kEdgeCounts) {
      if (count > static_cast<size_t>(kMaxDelivered)) {
        continue;
      }
      GuardedArray array(count);
      if (!array.made()) {
        problems.push_back(format("no pages for %u elements", static_cast<unsigned>(count)));
        continue;
      }
      std::fill_n(array.data(), count, kUntouched);
      const std::string call = format("deliverVBA(%u elements ending at a no-access page, %u)",
                                      static_cast<unsigned>(count), static_cast<unsigned>(count));
      const InModule in(call);
      const int32_t result = deliverVBA(array.data(), array.count());
      const std::vector<double> written(array.data(), array.data() + count);
      if (result != array.count() ||
          !sameBits(written, std::vector<double>(expected.begin(),
                                                 expected.begin() + static_cast<long>(count)))) {
        problems.push_back(format("%s returned %d or did not write 1/1 .. 1/%u", call.c_str(),
                                  result, static_cast<unsigned>(count)));
      }
    }
  }
  report.check("deliverVBA into arrays that end where a no-access page begins (limits 0, 1, 3, "
               "999, 1000, the array's size) writes 1/1 .. 1/limit and nothing past them",
               problems);
}

void checkSourceBits(Report &report) {
  Problems problems;
  if (present(problems, kReceive)) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
      const char *label;
      std::vector<double> values;
      int32_t expected;
    } sources[] = {
        {"-0.0, subnormals, -1.75, 3, -0.0", {-0.0, tiny, -tiny, 1e-310, -1.75, 3.0, -0.0}, 1},
        {"a signalling NaN, a negative NaN with a payload, -infinity",
         {fromBits(0x7ff0000000000001), -0.0, fromBits(0xfff8000000dead00),
          -std::numeric_limits<double>::infinity(), 2.5},
         0},
    };
    for (const auto &source : sources) {
      std::vector<double> array = source.values;
      const std::string call = format("receiveVBA of {%s}", source.label);
      const InModule in(call);
      const int32_t result = receiveVBA(array.data(), static_cast<int32_t>(array.size()));
      if (result != source.expected) {
        problems.push_back(format("%s gave %d, not %d", call.c_str(), result, source.expected));
      }
      for (size_t i = 0; i < array.size(); ++i) {
        if (!sameBits(array[i], source.values[i])) {
          uint64_t was = 0, is = 0;
          std::memcpy(&was, &source.values[i], sizeof was);
          std::memcpy(&is, &array[i], sizeof is);
          problems.push_back(
              format("%s changed the caller's element %u from %s to %s (bits "
                     "0x%016llX to 0x%016llX)",
                     call.c_str(), static_cast<unsigned>(i + 1),
                     format("%g", source.values[i]).c_str(), format("%g", array[i]).c_str(),
                     static_cast<unsigned long long>(was), static_cast<unsigned long long>(is)));
        }
      }
    }
  }
  report.check("receiveVBA leaves a source of -0.0, subnormals, NaNs and infinities bit for bit "
               "as it was (-0.0 stays -0.0)",
               problems);
}

void checkMisalignedArrays(Report &report) {
  // An array that starts 8 bytes past a multiple of 16, as a VBA array
  // passed from its second element does.
  constexpr size_t kLargest = 1000;
  std::vector<double> storage(kLargest + 3);
  const auto start = reinterpret_cast<uintptr_t>(storage.data());
  double *array = storage.data() + (start % 16 == 0 ? 1 : 0);
  Problems problems;
  const std::vector<double> expected = reciprocals(kMaxDelivered);
  for (const int32_t count : {2, 3, 1000}) {
    const auto n = static_cast<size_t>(count);
    if (present(problems, kReceive)) {
      for (size_t i = 0; i < n; ++i) {
        array[i] = sourceElement(i);
      }
      const std::string call =
          format("receiveVBA(%d elements 8 bytes past a multiple of 16)", count);
      const InModule in(call);
      const int32_t result = receiveVBA(array, count);
      if (result != sourceSum(n)) {
        problems.push_back(format("%s gave %d, not %d", call.c_str(), result, sourceSum(n)));
      }
    }
    if (present(problems, kDeliver)) {
      std::fill_n(array, n + 1, kUntouched);
      const std::string call =
          format("deliverVBA(%d elements 8 bytes past a multiple of 16)", count);
      const InModule in(call);
      const int32_t result = deliverVBA(array, count);
      if (result != count ||
          !sameBits(std::vector<double>(array, array + n),
                    std::vector<double>(expected.begin(), expected.begin() + count)) ||
          !sameBits(array[n], kUntouched)) {
        problems.push_back(
            format("%s returned %d or wrote other than 1/1 .. 1/%d", call.c_str(), result, count));
      }
    }
  }
  report.check("receiveVBA and deliverVBA of arrays 8 bytes past a multiple of 16, as a VBA array "
               "passed from its second element (2, 3, 1000 elements)",
               problems);
}

void checkLargeSource(Report &report) {
  // 8 MB: more than a thread's stack holds.
  constexpr size_t kCount = size_t{1} << 20;
  Problems problems;
  if (present(problems, kReceive)) {
    GuardedArray array(kCount);
    if (!array.made()) {
      problems.push_back("no pages for the source");
    } else {
      std::fill_n(array.data(), kCount, 0.5);
      array.readOnly();
      const InModule in("receiveVBA(2^20 read-only elements of 0.5, 2^20)");
      const int32_t result = receiveVBA(array.data(), array.count());
      if (result != 1 << 19) {
        problems.push_back(format("it gave %d, not 524288", result));
      }
    }
  }
  report.check("receiveVBA of 2^20 elements of 0.5 (8 MB, more than a stack holds) returns 524288",
               problems);
}

} // namespace

static void checkPointers(Report &report) {
  checkNullProcedures(report);
  checkNullArrays(report);
  // Before any array that may start 8 bytes past a multiple of 16 by chance
  // of the heap's layout, so that a module that cannot take one fails here.
  checkMisalignedArrays(report);
  checkSourceBits(report);
  checkReceiveAtPageEnd(report);
  checkDeliverAtPageEnd(report);
  checkLargeSource(report);
}

const Registered kGroup{
    {.name = "the pointers", .needs = kLoaded | kSoundHeap, .report = checkPointers}};

} // namespace check
