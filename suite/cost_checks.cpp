// What a call costs the host: time per element against the suite's own
// plain loop over as many elements, and the stack it needs, on a thread
// with little of its stack left.
#include "calls.h"
#include "checks.h"
#include "registry.h"
#include "time_limits.h"

#include <windows.h>

#include <algorithm>

namespace check {

namespace {

// ---- time ----

constexpr int kRuns = 5;         // each measured the fastest of so many
constexpr double kFactor = 20.0; // loose: a loaded machine slows both alike
constexpr int kRounds = 3;
constexpr int32_t kSizes[] = {2000, 1000000};
// s: page faults of a fresh block, a preempted run (never scaled).
double allowance() { return limits::kCallAllowance.ms() / 1e3; }

double seconds() {
  LARGE_INTEGER counter{}, frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The plainest work over `n` elements: added in index order, one by one.
__attribute__((noinline)) double plainSum(const double *elements, int32_t n) {
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    total += elements[i];
  }
  return total;
}

int32_t DBLBRIDGE_CALL idleProcedure(double *, int32_t length) { return length; }

template <typename Call> double fastest(Call call) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const double start = seconds();
    call();
    best = std::min(best, seconds() - start);
  }
  return best;
}

} // namespace

static void checkCallTimes(Report &report) {
  Problems problems;
  std::vector<double> values(static_cast<size_t>(kSizes[1]), 1.0);
  for (const Which which : {kReceive, kRead, kWrite}) {
    if (!present(problems, which)) {
      continue;
    }
    for (const int32_t n : kSizes) {
      volatile double sink = 0.0;
      const std::string call =
          format("%s(%s, %d)", exports()[which].name, which == kReceive ? "array" : "procedure", n);
      const InModule in(call + ", timed");
      // Measured again, at most kRounds times in all, while it is over the
      // bound: a busy machine can preempt every run of one round, but a
      // module that sleeps or does more work is over it in every round.
      double plain = 0.0, taken = 0.0;
      for (int round = 0; round < kRounds; ++round) {
        plain = fastest([&] { sink = plainSum(values.data(), n); });
        taken = fastest([&] {
          if (which == kReceive) {
            receiveVBA(values.data(), n);
          } else {
            trigger(which, n, idleProcedure);
          }
        });
        if (taken <= kFactor * plain + allowance()) {
          break;
        }
      }
      if (taken > kFactor * plain + allowance()) {
        problems.push_back(format("%s took %.1f ms at best of %d, the suite's plain loop over as "
                                  "many elements %.3f ms: more than %.0f times that and %.0f ms, "
                                  "in each of %d rounds",
                                  call.c_str(), taken * 1e3, kRuns, plain * 1e3, kFactor,
                                  allowance() * 1e3, kRounds));
      }
    }
  }
  report.check(format("receiveVBA and each trigger of 2000 and 10^6 elements take at most %.0f "
                      "times the suite's own index-order loop over as many elements, and %.0f ms "
                      "(no sleep, no work that grows faster than the count)",
                      kFactor, allowance() * 1e3),
               problems);
}

namespace {

// ---- stack ----

// The operation is called with kLeft bytes of the stack above the area
// that an overflow leaves for its crash report (kGuarantee, which Windows
// keeps and Wine does not: under Wine the call has that much more) and the
// guard pages (kGuardSlack).
constexpr size_t kStackReserve = 1024 * 1024;
constexpr size_t kGuarantee = 16 * 1024;
constexpr size_t kGuardSlack = 8 * 1024;
constexpr size_t kLeft = 64 * 1024;

struct LowStackRun {
  Which which;
  int32_t result = 0;
  size_t left = 0; // bytes of the stack below the call, to its lowest usable page
};

void callOnLowStack(LowStackRun &run, const char *bottom) {
  const char here = 0;
  run.left = static_cast<size_t>(&here - bottom) - kGuarantee - kGuardSlack;
  static std::vector<double> ones(kMaxDelivered, 1.0);
  std::vector<double> target(kMaxDelivered, kUntouched);
  switch (run.which) {
  case kDeliver:
    run.result = deliverVBA(target.data(), kMaxDelivered);
    break;
  case kReceive:
    run.result = receiveVBA(ones.data(), kMaxDelivered);
    break;
  case kRead:
    resetLog(ones, 5);
    run.result = trigger(kRead, kMaxDelivered);
    break;
  case kWrite:
    resetLog({}, kMaxDelivered);
    run.result = trigger(kWrite, kMaxDelivered);
    break;
  }
}

// Uses the stack 4 KB a frame, every page touched in order as a stack
// grows, until only kLeft is above its lowest usable page.
__attribute__((noinline)) void descend(LowStackRun &run, const char *bottom) {
  volatile char frame[4096];
  frame[0] = 1;
  frame[sizeof frame - 1] = 1;
  const auto *at = const_cast<const char *>(&frame[0]);
  if (static_cast<size_t>(at - bottom) > kGuarantee + kGuardSlack + kLeft + sizeof frame) {
    descend(run, bottom);
  } else {
    callOnLowStack(run, bottom);
  }
  frame[1] = frame[0];
}

DWORD WINAPI lowStackThread(void *argument) {
  auto &run = *static_cast<LowStackRun *>(argument);
  const OwnLog log;
  ULONG guarantee = kGuarantee;
  SetThreadStackGuarantee(&guarantee);
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(&info, &info, sizeof info);
  descend(run, static_cast<const char *>(info.AllocationBase));
  return 0;
}

} // namespace

static void checkStackUse(Report &report) {
  Problems problems;
  for (const Which which : {kDeliver, kReceive, kRead, kWrite}) {
    if (!present(problems, which)) {
      continue;
    }
    LowStackRun run{which};
    const char *name = exports()[which].name;
    {
      const InModule in(
          format("%s of 1000 elements on a thread with 64 KB of its stack left", name));
      const HANDLE thread = CreateThread(nullptr, kStackReserve, lowStackThread, &run,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      if (thread == nullptr) {
        problems.push_back("no thread could be started");
        break;
      }
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    const int32_t wanted = kMaxDelivered; // elements, and what the procedure returns
    if (run.result != wanted) {
      problems.push_back(format("%s of 1000 elements with %u KB of stack left returned %d, not %d",
                                name, static_cast<unsigned>(run.left / 1024), run.result, wanted));
    }
  }
  report.check("each operation of 1000 elements on a thread with 64 KB of its 1 MB stack left "
               "returns its result: the module needs little stack of the host's thread",
               problems);
}

const Registered kTimes{{.name = "the time of a call",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkCallTimes}};
const Registered kStack{{.name = "the stack a call uses",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkStackUse}};

} // namespace check
