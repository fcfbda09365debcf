// The sums of receiveVBA and trigger_readVBA: added in index order and
// nothing else, and truncated toward zero, from the caller's array and from
// what the procedure wrote.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "registry.h"

namespace check {

namespace {

// The result of one operation for the values of `c`: from the caller's
// array, or written by the procedure into a buffer of exactly that many.
int32_t sumThrough(Which which, const SumCase &c, Problems &problems) {
  const auto length = static_cast<int32_t>(c.values.size());
  if (which == kReceive) {
    const InModule in(format("receiveVBA of %s", c.label.c_str()));
    return receiveVBA(c.values.data(), length);
  }
  const std::string call =
      format("trigger_readVBA(procedure, %d), the procedure writing %s", length, c.label.c_str());
  const InModule in(call);
  resetLog(c.values, 0, 0);
  const int32_t result = trigger(kRead, length);
  expectOneCall(problems, call.c_str(), length);
  return result;
}

void checkCases(Report &report, Which which, const std::vector<SumCase> &cases,
                const std::string &what) {
  Problems problems;
  if (present(problems, which)) {
    for (const SumCase &c : cases) {
      const int32_t result = sumThrough(which, c, problems);
      if (result != c.expected) {
        problems.push_back(format("%s of %s returned %d, not %d", exports()[which].name,
                                  c.label.c_str(), result, c.expected));
      }
    }
  }
  report.check(what, problems);
}

} // namespace

static void checkSums(Report &report) {
  checkCases(report, kReceive, orderCases(),
             "receiveVBA adds 8 to 1001 elements in index order only: {2^53, 1 x6, -2^53} -> 0 "
             "and the like, where 2 or 4 accumulators, pairwise, compensated or reversed sums "
             "give other results");
  checkCases(report, kRead, orderCases(),
             "trigger_readVBA adds what the procedure wrote, 8 to 1001 elements, in index order "
             "only: {2^53, 1 x6, -2^53} -> 0 and the like");
  checkCases(report, kReceive, fractionCases(),
             "receiveVBA truncates negative fractions toward zero: -2.5 -> -2, -0.5 -> 0, "
             "-1.5 -> -1, -2147483647.5 -> -2147483647 (no flooring or rounding)");
  checkCases(report, kRead, fractionCases(),
             "trigger_readVBA truncates negative fractions toward zero: -1.5 in a one-element "
             "buffer -> -1, -2.5 -> -2, -0.5 -> 0 (no flooring or rounding)");
}

const Registered kGroup{{.name = "the sums",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkSums}};

} // namespace check
