// What the module holds of the process over many loads and many calls: its
// handles and its threads. A host loads a module once and calls it for
// hours, or loads and frees it again and again (an add-in that is turned
// off and on): a handle or a thread left behind at each load or each call
// adds up until the process runs out.
#include "calls.h"
#include "checks.h"
#include "registry.h"
#include "temp_copy.h"
#include "time_limits.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>
#include <vector>

namespace check {

namespace {

constexpr int kLoads = 20;
constexpr int kCalls = 2000;
// Room for what the platform itself opens or starts now and then while
// the checker works (Wine's services, the loader's own threads).
constexpr long kHandleSlack = 12;
constexpr long kThreadSlack = 1;

struct Held {
  long handles = 0;
  long threads = 0;
};

// The process's open handles. Wine answers GetProcessHandleCount with 0;
// there the handle values, which it hands out from the lowest free one
// up, are tried one by one until a long run of them is closed: each a call
// of Wine's server, so with thousands open (a module that leaks one a call)
// the count is long work of the checker's own, which says it goes on.
long handleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) {
    return static_cast<long>(count);
  }
  long open = 0;
  for (uintptr_t value = 4, closed = 0; closed < 1024; value += 4) {
    DWORD flags = 0;
    if (value % 4096 == 0) {
      stillWaiting();
    }
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      closed = 0;
    } else {
      ++closed;
    }
  }
  return open;
}

long threadCount() {
  long threads = 0;
  const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (all != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(all, &entry); more; more = Thread32Next(all, &entry)) {
      threads += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(all);
  }
  return threads;
}

// What the process holds once it has settled: a thread started a moment
// ago (from an entry routine, which holds the loader's lock) may show only
// once it runs.
Held held() {
  Held now{handleCount(), threadCount()};
  for (int wait = 0; wait < 10; ++wait) {
    Sleep(limits::kSettle.ms());
    const Held again{handleCount(), threadCount()};
    if (again.handles == now.handles && again.threads == now.threads) {
      break;
    }
    now = again;
  }
  return now;
}

// What grew from `before` to `after` beyond the slack, after `what`.
void compare(const Held &before, const Held &after, const char *what, int times,
             Problems &problems) {
  const long handles = after.handles - before.handles;
  const long threads = after.threads - before.threads;
  if (handles > kHandleSlack) {
    problems.push_back(format("%s the process held %ld handles more (%ld before, %ld after): "
                              "about %ld each",
                              what, handles, before.handles, after.handles,
                              (handles + times / 2) / times));
  }
  if (threads > kThreadSlack) {
    problems.push_back(format("%s the process had %ld threads more (%ld before, %ld after)", what,
                              threads, before.threads, after.threads));
  }
}

void loadsAndFrees(const std::string &copy, Problems &problems) {
  std::vector<double> array(8, 0.5);
  const Held before = held();
  {
    const InModule in(format("the copy loaded, called and freed %d times", kLoads));
    for (int i = 0; i < kLoads; ++i) {
      const host::Module module(copy);
      const CheckedExchange api(module);
      if (!api.complete()) {
        problems.push_back("the copy did not load, or lacks an export: " + module.error());
        return;
      }
      api.deliverVBA(array.data(), static_cast<int32_t>(array.size()));
      api.receiveVBA(array.data(), static_cast<int32_t>(array.size()));
    }
  }
  compare(before, held(), format("after %d loads and frees of the copy", kLoads).c_str(), kLoads,
          problems);
}

void manyCalls(Problems &problems) {
  std::vector<double> array(16, 0.25);
  const auto length = static_cast<int32_t>(array.size());
  const Held before = held();
  for (int i = 0; i < kCalls; ++i) {
    deliverVBA(array.data(), length);
    receiveVBA(array.data(), length);
    trigger(kRead, length);
    trigger(kWrite, length);
  }
  compare(before, held(), format("after %d calls of each operation", kCalls).c_str(), kCalls,
          problems);
}

void checkResources(Report &report, const std::string &copy) {
  Problems problems;
  manyCalls(problems);
  if (copy.empty()) {
    problems.push_back("there is no copy of the file to load");
  } else {
    loadsAndFrees(copy, problems);
  }
  report.check(format("%d calls of each operation, and %d loads and frees of the copy, leave the "
                      "process no more handles or threads than before",
                      kCalls, kLoads),
               problems);
}

} // namespace

// A copy that hangs or ends the process as it is freed is named by the
// checks of the copy loaded and freed first.
const Registered kGroup{{.name = "the handles and threads it holds",
                         .needs = kLoaded | kSoundHeap | kSoundCalls,
                         .after = {"threads and the copy loaded again and again"},
                         .run = [](const Scope &s) {
                           s.copy.unchanged();
                           checkResources(s.report, s.copy.loadable());
                           return Found::kNothing;
                         }}};

} // namespace check
