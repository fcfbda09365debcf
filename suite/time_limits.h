// Every wait and time limit of the checker and the suite, in one table
// (time_limits.cpp, each entry with its reason). A user's run waits as the
// table says. The tests may shorten the limits that wait for a hang with
// DBLBRIDGE_TEST_TIME_SCALE (a factor such as 0.1, never set for a user):
// each such limit is then scaled, but never below its floor, which stays
// well above the longest honest wait on a loaded machine. The limits that
// measure something (how long a call takes, how long threads meet) are
// never scaled: a shorter one would judge differently.
#pragma once

#include <string>

namespace check {

// A scale is in millionths (100000: a tenth), and all of this is integer
// arithmetic: the checks judge the floating-point state of the thread that
// asks for a limit, which no wait may change.
inline constexpr unsigned kUnscaled = 1000000;

struct TimeLimit {
  unsigned userMs;  // what a user's run waits
  unsigned floorMs; // the least it waits under the scale; userMs: never scaled

  // What this run waits: userMs, or under the scale userMs times the scale
  // (rounded up to whole seconds from a second on), never below floorMs.
  unsigned ms() const;
  unsigned ms(unsigned millionths) const;
  // ms() in words for the report's lines: "30 s", "0.5 s".
  std::string seconds() const;
  std::string seconds(unsigned millionths) const;
};

namespace limits {
// The worker: a step of the run (a check, a call entered or left) that does
// not come within this is a hang, named by the worker's own watchdog; and
// how often the watchdog looks.
extern const TimeLimit kStepSilence, kWatchdogLook, kWatchdogStart;
// The checker watching the worker: no step for this long ends it (its
// watchdog was stopped too); once it has sent its closing record it has
// this long to end.
extern const TimeLimit kWorkerSilence, kWorkerEnd;
// Any child process: how often it is looked at, how long an ended one may
// take to go, and the pause before a start that failed is made again.
extern const TimeLimit kChildLook, kAfterTerminate, kStartAgainPause;
// The fresh process: its calls, then its exit without FreeLibrary.
extern const TimeLimit kFreshCalls, kFreshExit;
// Threads: a thread held inside a procedure; the second thread's calls
// meanwhile; one held inside the module at its first touch of an array,
// and the other thread's wait for that hold.
extern const TimeLimit kHeldProcedure, kOtherThreadCalls, kHeldInModule, kWaitForHold;
// Measures, never scaled: threads that meet inside the module, the settling
// of a process's handle and thread counts, and the allowance of a timed
// call.
extern const TimeLimit kMeeting, kSettle, kCallAllowance;
} // namespace limits

// The scale the tests set, in millionths; kUnscaled when
// DBLBRIDGE_TEST_TIME_SCALE is not set (or is empty).
unsigned timeScale();

// Why DBLBRIDGE_TEST_TIME_SCALE's value is refused; empty when it is not
// set or is a decimal number (digits, a point, at most six decimals) from
// 0.01 to 10.
std::string timeScaleProblem();
// The same for a given value (nullptr: not set), and its scale in
// `millionths`.
std::string parseTimeScale(const char *value, unsigned &millionths);

inline constexpr unsigned kLeastTimeScale = 10000, kMostTimeScale = 10 * kUnscaled;

} // namespace check
