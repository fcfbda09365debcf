// A callback operation called from inside another's procedure, as a VBA
// procedure may do.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "registry.h"

#include <algorithm>

namespace check {

namespace {

// trigger_readVBA called from inside trigger_writeVBA's procedure: each call
// has a buffer of its own, and the outer one is as it was after the inner
// call returns.
struct Nested {
  std::vector<double> outerSeen, outerAfter;
  int32_t innerResult = -1;
  int innerCalls = 0;
};
Nested g_nested;

int32_t DBLBRIDGE_CALL innerProcedure(double *elements, int32_t length) {
  ++g_nested.innerCalls;
  std::fill_n(elements, std::max(length, 0), 2.5);
  return 99;
}

int32_t DBLBRIDGE_CALL outerProcedure(double *elements, int32_t length) {
  const auto count = static_cast<size_t>(std::max(length, 0));
  g_nested.outerSeen.assign(elements, elements + count);
  g_nested.innerResult = trigger(kRead, 3, innerProcedure);
  g_nested.outerAfter.assign(elements, elements + count);
  return 42;
}

} // namespace

static void checkReentrancy(Report &report) {
  Problems problems;
  if (present(problems, kWrite) && present(problems, kRead)) {
    g_nested = Nested{};
    const int32_t result = trigger(kWrite, 4, outerProcedure);
    const std::vector<double> expected = reciprocals(4);
    if (!sameBits(g_nested.outerSeen, expected)) {
      problems.push_back("the outer procedure was not given 1, 0.5, 1/3, 0.25");
    } else if (!sameBits(g_nested.outerAfter, expected)) {
      problems.push_back("the inner call changed the outer procedure's buffer");
    }
    if (g_nested.innerCalls != 1 || g_nested.innerResult != 7) {
      problems.push_back(format("the inner trigger_readVBA called its procedure %d times and "
                                "returned %d, not 7",
                                g_nested.innerCalls, g_nested.innerResult));
    }
    if (result != 42) {
      problems.push_back(format("trigger_writeVBA returned %d, not its procedure's 42", result));
    }
  }
  report.check("trigger_readVBA(procedure, 3) called from inside trigger_writeVBA's procedure "
               "returns 7 (2.5 x 3) and leaves the outer buffer 1, 0.5, 1/3, 0.25 as it was",
               problems);
}

const Registered kGroup{{.name = "nested calls",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkReentrancy}};

} // namespace check
