#include "time_limits.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace check {

namespace limits {

// {what a user's run waits, the least it waits under the test scale} in ms.
// A floor equal to the user's wait: never scaled.
//
// The worker's watchdog. A module that never returns (an export that loops,
// an entry routine that waits at load or unload) would hold the run for
// good. The longest honest step (loads and frees of the copy) took 1.3 s
// with eight checkers, four of them thorough, pinned to two cores; the
// floor is six times that.
const TimeLimit kStepSilence{30000, 8000};
// How often the watchdog looks: a hang is named at most this late.
const TimeLimit kWatchdogLook{1000, 100};
// How long the run waits for its watchdog thread to start; only a backstop.
const TimeLimit kWatchdogStart{5000, 5000};
// The checker's own watchdog over the worker, for a module that stopped the
// worker's watchdog too (every other thread suspended): always longer than
// kStepSilence, which names the hang more exactly (and by its floor more
// than kStepSilence's, its look and the time to send its report).
const TimeLimit kWorkerSilence{45000, 12000};
// A worker that sent its closing record and does not end hangs in its exit
// (an entry routine at process detach). An honest worker ended within 3 ms
// of it, with eight checkers on two cores.
const TimeLimit kWorkerEnd{45000, 5000};
// How often the checker looks at a child's pipes and whether it ended: a
// short wait, not a limit.
const TimeLimit kChildLook{20, 20};
// TerminateProcess returns before the process is gone: the most it is
// waited for afterwards. Only a backstop; it goes at once.
const TimeLimit kAfterTerminate{5000, 5000};
// Before a start that failed in the system (under load, Wine now and then
// cannot start a process) is made again.
const TimeLimit kStartAgainPause{200, 200};
// The fresh process's start and its calls: generous, a busy machine starts
// processes slowly: with eight checkers on two cores they took 0.45 s.
const TimeLimit kFreshCalls{20000, 10000};
// Its exit without FreeLibrary, from the moment its calls are done: an
// entry routine that hangs at process detach hangs Office on close. An
// honest exit took 3 ms at most with eight checkers on two cores.
const TimeLimit kFreshExit{5000, 3000};
// A thread held inside its procedure waits at most this for its release,
// so that nothing hangs when a check goes wrong; it is always let go first.
const TimeLimit kHeldProcedure{60000, 60000};
// The second thread's calls while the first is held inside a procedure (and
// the held thread's arrival there): milliseconds of work, but the threads
// start under Wine on a loaded machine.
const TimeLimit kOtherThreadCalls{10000, 3000};
// A thread held inside the module at its first touch of an array waits at
// most this for the other thread's whole call; the same work as above.
const TimeLimit kHeldInModule{5000, 3000};
// The other thread waits at most this for the first to be held.
const TimeLimit kWaitForHold{5000, 3000};
// The longest that a thread's procedure waits inside the module for
// another's (thread_checks.cpp): how often the calls overlap depends on it.
const TimeLimit kMeeting{50, 50};
// Each of at most ten pauses in which a thread started by an entry routine
// shows up in the process's counts.
const TimeLimit kSettle{10, 10};
// A timed call may take this much more than its factor allows (page faults
// of a fresh block, a preempted run): what the cost check measures against.
const TimeLimit kCallAllowance{10, 10};

} // namespace limits

std::string parseTimeScale(const char *value, unsigned &millionths) {
  millionths = kUnscaled;
  if (value == nullptr || *value == '\0') {
    return {};
  }
  // Digits, then at most one point and six decimals.
  unsigned long long parsed = 0;
  int digits = 0, decimals = -1;
  bool wellFormed = true;
  for (const char *c = value; *c != '\0' && wellFormed; ++c) {
    if (*c == '.' && decimals < 0) {
      decimals = 0;
    } else if (*c >= '0' && *c <= '9' && decimals < 6 && parsed < 100000000ULL) {
      parsed = parsed * 10 + static_cast<unsigned>(*c - '0');
      ++digits;
      decimals += decimals >= 0 ? 1 : 0;
    } else {
      wellFormed = false;
    }
  }
  for (int place = decimals < 0 ? 0 : decimals; place < 6; ++place) {
    parsed *= 10;
  }
  if (!wellFormed || digits == 0 || parsed < kLeastTimeScale || parsed > kMostTimeScale) {
    return std::string("DBLBRIDGE_TEST_TIME_SCALE is \"") + value +
           "\", not a number from 0.01 to 10 (or unset)";
  }
  millionths = static_cast<unsigned>(parsed);
  return {};
}

namespace {
struct Scale {
  unsigned millionths = kUnscaled;
  std::string problem;
  Scale() { problem = parseTimeScale(std::getenv("DBLBRIDGE_TEST_TIME_SCALE"), millionths); }
};
const Scale &theScale() {
  static const Scale scale;
  return scale;
}
} // namespace

unsigned timeScale() { return theScale().millionths; }
std::string timeScaleProblem() { return theScale().problem; }

unsigned TimeLimit::ms(unsigned millionths) const {
  if (floorMs >= userMs || millionths == kUnscaled) {
    return userMs;
  }
  unsigned long long scaled =
      (static_cast<unsigned long long>(userMs) * millionths + kUnscaled - 1) / kUnscaled;
  if (scaled >= 1000) {
    scaled = (scaled + 999) / 1000 * 1000;
  }
  return std::max(floorMs,
                  static_cast<unsigned>(std::min<unsigned long long>(scaled, 4000000000ULL)));
}

unsigned TimeLimit::ms() const { return ms(timeScale()); }

std::string TimeLimit::seconds(unsigned millionths) const {
  const unsigned value = ms(millionths);
  char text[32];
  if (value % 1000 == 0) {
    std::snprintf(text, sizeof text, "%u s", value / 1000);
  } else {
    unsigned fraction = value % 1000, places = 3;
    for (; fraction % 10 == 0; fraction /= 10) {
      --places;
    }
    std::snprintf(text, sizeof text, "%u.%0*u s", value / 1000, static_cast<int>(places), fraction);
  }
  return text;
}

std::string TimeLimit::seconds() const { return seconds(timeScale()); }

} // namespace check
