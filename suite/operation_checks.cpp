// The four operations with inputs whose results the checker knows.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "registry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__i386__)
#include <float.h>
#endif

namespace check {

namespace {

constexpr int32_t kNegativeCounts[] = {-1, std::numeric_limits<int32_t>::min()};

void checkDeliver(Report &report) {
  const std::vector<double> expected = reciprocals(kMaxDelivered);
  // A limit of 1000 fills the array; a larger one still gets 1000 only.
  for (const int32_t size : {kMaxDelivered, 5 * kMaxDelivered}) {
    Problems problems;
    const std::string what =
        size == kMaxDelivered
            ? std::string("deliverVBA(1000 elements, limit 1000) writes the exact reciprocals "
                          "1/1 .. 1/1000 and returns 1000")
            : format("deliverVBA(%d elements, limit %d) returns 1000, writes 1/1 .. 1/1000 and "
                     "leaves the last %d untouched",
                     size, size, size - kMaxDelivered);
    if (present(problems, kDeliver)) {
      std::vector<double> array(static_cast<size_t>(size), kUntouched);
      const int32_t result = deliverVBA(array.data(), size);
      if (result != kMaxDelivered) {
        problems.push_back(format("it returned %d", result));
      }
      int inexact = 0, touched = 0;
      for (size_t i = 0; i < array.size(); ++i) {
        const bool written = i < expected.size();
        if (!sameBits(array[i], written ? expected[i] : kUntouched)) {
          if (inexact + touched == 0) {
            problems.push_back(
                format("element %u is %.17g", static_cast<unsigned>(i + 1), array[i]));
          }
          ++(written ? inexact : touched);
        }
      }
      if (inexact != 0) {
        problems.push_back(format("%d of the first 1000 are not exactly 1/k", inexact));
      }
      if (touched != 0) {
        problems.push_back(format("%d past the 1000th were written", touched));
      }
    }
    report.check(what, problems);
  }
}

// receiveVBA's result for `values`, among `problems` when it is not `expected`.
void expectSum(Problems &problems, const std::vector<double> &values, int32_t expected,
               const char *label) {
  const int32_t result = receiveVBA(values.data(), static_cast<int32_t>(values.size()));
  if (result != expected) {
    problems.push_back(format("%s gave %d, not %d", label, result, expected));
  }
}

void checkReceive(Report &report) {
  Problems problems;
  if (present(problems, kReceive)) {
    const std::vector<double> values = reciprocals(kMaxDelivered);
    std::vector<double> array = values;
    expectSum(problems, array, 7, "the sum");
    if (!sameBits(array, values)) {
      problems.push_back("it wrote into the caller's array");
    }
  }
  report.check("receiveVBA of the 1000 reciprocals returns 7 (their sum, 7.48..., truncated) and "
               "leaves them as they were",
               problems);

  // Index order in double precision: the 1 is lost in 1e16 + 1, but not
  // once 1e16 - 1e16 has cancelled.
  const auto checkOrder = [&](const std::string &what, Problems order) {
    if (present(order, kReceive)) {
      expectSum(order, {1e16, 1.0, -1e16}, 0, "{1e16, 1, -1e16}");
      expectSum(order, {1e16, -1e16, 1.0}, 1, "{1e16, -1e16, 1}");
    }
    report.check(what, order);
  };
  checkOrder("receiveVBA adds in index order in double precision: {1e16, 1, -1e16} -> 0, "
             "{1e16, -1e16, 1} -> 1",
             {});
#if defined(__i386__)
  // A host may leave the x87 at 64-bit precision; the sums must not change.
  const unsigned int saved = _controlfp(0, 0);
  _controlfp(_PC_64, _MCW_PC);
  Problems setting;
  if ((_controlfp(0, 0) & _MCW_PC) != _PC_64) {
    setting.push_back("the x87 control word would not take 64-bit precision");
  }
  checkOrder("... and so with the x87 control word at 64-bit precision, as some hosts leave it",
             setting);
  _controlfp(saved, _MCW_PC);
#endif

  problems.clear();
  if (present(problems, kReceive)) {
    const struct {
      const char *label;
      double value;
      int32_t expected;
    } table[] = {
        {"2^31", std::ldexp(1.0, 31), std::numeric_limits<int32_t>::min()},
        {"2^32+2.5", std::ldexp(1.0, 32) + 2.5, 2},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"1e19", 1e19, 0},
    };
    for (const auto &row : table) {
      expectSum(problems, {row.value}, row.expected, row.label);
    }
  }
  report.check("receiveVBA of one element keeps the low 32 bits of the truncated sum: 2^31 -> "
               "-2147483648, 2^32+2.5 -> 2, NaN -> 0, 1e19 -> 0",
               problems);
}

void checkTriggers(Report &report) {
  const struct {
    Which which;
    int32_t count;
    std::vector<double> toWrite; // what the procedure writes
    int32_t returns;             // what the procedure returns
    std::vector<double> handed;  // what the procedure must be given
    int32_t expected;
    const char *what;
  } cases[] = {
      {kWrite,
       4,
       {},
       42,
       reciprocals(4),
       42,
       "trigger_writeVBA(procedure, 4) calls it once with 1, 0.5, 1/3, 0.25 and returns what it "
       "returns (42)"},
      {kRead,
       2,
       {2.5, 2.5},
       99,
       {0.0, 0.0},
       5,
       "trigger_readVBA(procedure, 2) gives it 2 zeros; it writes 2.5, 2.5 and returns 99; the "
       "result is their sum 5"},
  };
  for (const auto &c : cases) {
    Problems problems;
    if (present(problems, c.which)) {
      resetLog(c.toWrite, c.returns);
      const int32_t result = trigger(c.which, c.count);
      expectOneCall(problems, "it", c.count);
      if (procedureLog().calls == 1 && procedureLog().count == c.count &&
          !sameBits(procedureLog().seen, c.handed)) {
        problems.push_back(c.which == kWrite
                               ? "the procedure was not given exactly 1, 0.5, 1/3, 0.25"
                               : "the procedure's buffer was not zero-filled");
      }
      if (result != c.expected) {
        problems.push_back(format("it returned %d, not %d", result, c.expected));
      }
    }
    report.check(c.what, problems);
  }
}

void checkNegativeCounts(Report &report) {
  Problems problems;
  if (present(problems, kDeliver)) {
    for (const int32_t count : kNegativeCounts) {
      // Room for a whole table, so that one written here is seen, not a
      // corrupted heap.
      std::vector<double> array(kMaxDelivered + 4, kUntouched);
      const int32_t result = deliverVBA(array.data(), count);
      if (result != 0 || !std::all_of(array.begin(), array.end(),
                                      [](double x) { return sameBits(x, kUntouched); })) {
        problems.push_back(format("deliverVBA(array, %d) returned %d or wrote", count, result));
      }
    }
  }
  if (present(problems, kReceive)) {
    for (const int32_t count : kNegativeCounts) {
      const std::vector<double> array(4, 1.0);
      const int32_t result = receiveVBA(array.data(), count);
      if (result != 0) {
        problems.push_back(format("receiveVBA(array, %d) returned %d", count, result));
      }
    }
  }
  for (const size_t which : {kWrite, kRead}) {
    if (present(problems, static_cast<Which>(which))) {
      for (const int32_t count : kNegativeCounts) {
        // The procedure's result comes back from trigger_writeVBA only.
        resetLog({2.5}, 17);
        const int32_t result = trigger(static_cast<Which>(which), count);
        const int32_t expected = which == kWrite ? 17 : 0;
        const std::string call = format("%s(procedure, %d)", exports()[which].name, count);
        expectOneCall(problems, call.c_str(), 0);
        if (result != expected) {
          problems.push_back(format("%s returned %d, not %d", call.c_str(), result, expected));
        }
      }
    }
  }
  report.check("negative counts (-1, -2^31) act as 0: deliverVBA and receiveVBA give 0 and leave "
               "the array alone; each trigger calls its procedure once with count 0",
               problems);
}

} // namespace

static void checkOperations(Report &report) {
  checkDeliver(report);
  checkReceive(report);
  checkTriggers(report);
  checkNegativeCounts(report);
}

const Registered kGroup{{.name = "the operations",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkOperations}};

} // namespace check
