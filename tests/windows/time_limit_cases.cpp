// The table of waits (suite/time_limits.h): a user's run waits as it always
// did, the test scale shortens only the waits for a hang and never below
// what a loaded machine needs, and a scale that does not parse is refused.
#include "time_limits.h"

#include <gtest/gtest.h>

namespace {

using check::TimeLimit;
namespace limits = check::limits;

// What a user's run waits, in ms: the figures its report and the docs give.
TEST(TimeLimits, AUsersRunWaitsAsDocumented) {
  const struct {
    const char *name;
    const TimeLimit &limit;
    unsigned ms;
    const char *words;
  } cases[] = {
      {"the worker's watchdog", limits::kStepSilence, 30000, "30 s"},
      {"the checker's watchdog over the worker", limits::kWorkerSilence, 45000, "45 s"},
      {"the worker's end after its closing record", limits::kWorkerEnd, 45000, "45 s"},
      {"the fresh process's calls", limits::kFreshCalls, 20000, "20 s"},
      {"the fresh process's exit", limits::kFreshExit, 5000, "5 s"},
      {"a second thread's calls", limits::kOtherThreadCalls, 10000, "10 s"},
      {"a thread held inside the module", limits::kHeldInModule, 5000, "5 s"},
      {"the wait for that hold", limits::kWaitForHold, 5000, "5 s"},
      {"a thread held in a procedure", limits::kHeldProcedure, 60000, "60 s"},
      {"threads that meet", limits::kMeeting, 50, "0.05 s"},
      {"a timed call's allowance", limits::kCallAllowance, 10, "0.01 s"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.limit.ms(check::kUnscaled), c.ms) << c.name;
    EXPECT_EQ(c.limit.seconds(check::kUnscaled), c.words) << c.name;
  }
}

// The waits for a hang, at a tenth: shorter, but never under what the
// longest honest wait needs on a loaded machine (measured: a step of 1.3 s,
// a fresh process's calls of 0.45 s, exits of a few ms, with eight checkers
// on two cores), and whole seconds in the report's words.
TEST(TimeLimits, TheScaleShortensHangWaitsToAFloor) {
  const struct {
    const char *name;
    const TimeLimit &limit;
    unsigned atLeastMs;
  } cases[] = {
      {"the worker's watchdog", limits::kStepSilence, 5000},
      {"the checker's watchdog over the worker", limits::kWorkerSilence, 10000},
      {"the worker's end after its closing record", limits::kWorkerEnd, 2000},
      {"the fresh process's calls", limits::kFreshCalls, 5000},
      {"the fresh process's exit", limits::kFreshExit, 2000},
      {"a second thread's calls", limits::kOtherThreadCalls, 2000},
      {"a thread held inside the module", limits::kHeldInModule, 2000},
      {"the wait for that hold", limits::kWaitForHold, 2000},
  };
  for (const unsigned scale : {10000u, 100000u, 250000u, 500000u}) {
    for (const auto &c : cases) {
      const unsigned ms = c.limit.ms(scale);
      EXPECT_LT(ms, c.limit.ms(check::kUnscaled)) << c.name << " at " << scale;
      EXPECT_GE(ms, c.atLeastMs) << c.name << " at " << scale;
      EXPECT_EQ(ms % 1000, 0u) << c.name << " at " << scale;
    }
    // The checker's watchdog comes well after the worker's, which names a
    // hang more exactly.
    EXPECT_GE(limits::kWorkerSilence.ms(scale), limits::kStepSilence.ms(scale) + 3000) << scale;
  }
  // A slower machine's tests may lengthen them.
  EXPECT_EQ(limits::kStepSilence.ms(2000000), 60000u);
}

// The waits that measure something, and the backstops, are never scaled.
TEST(TimeLimits, MeasuresAreNeverScaled) {
  for (const TimeLimit *limit :
       {&limits::kMeeting, &limits::kSettle, &limits::kCallAllowance, &limits::kChildLook,
        &limits::kAfterTerminate, &limits::kStartAgainPause, &limits::kHeldProcedure,
        &limits::kWatchdogStart}) {
    for (const unsigned scale : {10000u, 100000u, 2000000u}) {
      EXPECT_EQ(limit->ms(scale), limit->ms(check::kUnscaled)) << limit->userMs << " at " << scale;
    }
  }
}

TEST(TimeLimits, ScaleValues) {
  const struct {
    const char *value;
    bool refused;
    unsigned millionths;
  } cases[] = {
      {nullptr, false, 1000000},
      {"", false, 1000000},
      {"0.1", false, 100000},
      {"1", false, 1000000},
      {"1.", false, 1000000},
      {".5", false, 500000},
      {"0.01", false, 10000},
      {"10", false, 10000000},
      {"0.123456", false, 123456},
      {"0", true, 1000000},
      {"0,1", true, 1000000},
      {"abc", true, 1000000},
      {"0.1s", true, 1000000},
      {"-1", true, 1000000},
      {"0.001", true, 1000000},
      {"11", true, 1000000},
      {"1e400", true, 1000000},
      {"nan", true, 1000000},
      {".", true, 1000000},
      {"0.1.2", true, 1000000},
      {" 0.1", true, 1000000},
      {"0.1234567", true, 1000000},
      {"99999999999999999999", true, 1000000},
  };
  for (const auto &c : cases) {
    unsigned millionths = 0;
    const std::string problem = check::parseTimeScale(c.value, millionths);
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    EXPECT_EQ(!problem.empty(), c.refused) << shown << ": " << problem;
    EXPECT_EQ(millionths, c.millionths) << shown;
    if (c.refused) {
      EXPECT_NE(problem.find(std::string("\"") + c.value + "\""), std::string::npos) << problem;
    }
  }
}

} // namespace
