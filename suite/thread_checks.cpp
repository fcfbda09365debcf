// Threads: several calling all four operations at once, and threads that
// start and end while a copy of the module is loaded and freed again and
// again, with the floating-point state that the copy's entry routine leaves
// the thread that loads and frees it, and the memory that loads keep.
// The calls go straight to the exports, not through the checker's
// bookkeeping, which is one thread's.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "fp_state.h"
#include "private_memory.h"
#include "registry.h"
#include "temp_copy.h"
#include "thorough.h"
#include "time_limits.h"
#include "wide_path.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace check {

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 200; // 10 times as many in a thorough run
constexpr int kCycles = 30;
// Plain loads and frees whose memory is totalled, after a few that may fill
// the loader's own caches; and the most they may keep, far above what the
// loader keeps and far below 4 MB a load.
constexpr int kWarmCycles = 5;
constexpr int kMemoryCycles = 50;
constexpr uint64_t kMostKeptByLoads = 16u << 20;

// What went wrong in any thread: how often, and the first time in words.
class Mistakes {
public:
  void add(const std::string &what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0) {
      first_ = what;
    }
  }
  void into(Problems &problems) const {
    if (count_ != 0) {
      problems.push_back(format("%d wrong results, the first: %s", count_, first_.c_str()));
    }
  }

private:
  std::mutex mutex_;
  int count_ = 0;
  std::string first_;
};

// Makes the calls of several threads overlap on any number of processors.
// A thread's procedure, once it has written its buffer, waits inside the
// module until another thread's procedure has done the same, so that a
// module sharing one buffer between calls hands one of them the other's
// values. It waits for no one when every other thread is done, and for at
// most limits::kMeeting when no one comes: a module that lets one call in at a
// time is sound, only slower, and after such a wait no one waits again.
class Meeting {
public:
  void reset(int threads) {
    threads_ = threads;
    arrivals_ = 0;
    inside_ = 0;
    finished_ = 0;
    givenUp_ = false;
  }
  void wait() {
    const int arrival = ++arrivals_;
    if (++inside_ == 1 && !givenUp_) {
      const ULONGLONG deadline = GetTickCount64() + limits::kMeeting.ms();
      while (arrivals_ == arrival && finished_ < threads_ - 1) {
        if (GetTickCount64() > deadline) {
          givenUp_ = true;
          break;
        }
        SwitchToThread();
      }
    }
    --inside_;
  }
  void finished() { ++finished_; }

private:
  int threads_ = 0;
  std::atomic<int> arrivals_{0};
  std::atomic<int> inside_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> givenUp_{false};
};

Meeting g_meeting;

int32_t DBLBRIDGE_CALL meetingProcedure(double *elements, int32_t length) {
  const int32_t result = procedure(elements, length);
  g_meeting.wait();
  return result;
}

// Thread `t`'s rounds: each operation with inputs of its own,
// trigger_readVBA calling `reader`.
void callAll(const CheckedExchange &api, int t, int rounds, Mistakes &mistakes,
             ArrayCallback reader = procedure) {
  const OwnLog log;
  static const std::vector<double> expected = reciprocals(kMaxDelivered);
  const double own = t + 1.0;
  const std::vector<double> values(kMaxDelivered, own);
  const int32_t sum = kMaxDelivered * (t + 1);
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> target(kMaxDelivered, kUntouched);
    if (api.deliverVBA(target.data(), kMaxDelivered) != kMaxDelivered ||
        !sameBits(target, expected)) {
      mistakes.add(format("deliverVBA in thread %d", t));
    }
    if (const int32_t got = api.receiveVBA(values.data(), kMaxDelivered); got != sum) {
      mistakes.add(format("receiveVBA in thread %d gave %d, not %d", t, got, sum));
    }
    resetLog({}, 40 + t, 100);
    if (api.trigger_writeVBA(procedure, 100) != 40 + t ||
        !sameBits(procedureLog().seen,
                  std::vector<double>(expected.begin(), expected.begin() + 100))) {
      mistakes.add(format("trigger_writeVBA in thread %d", t));
    }
    resetLog(values, 0);
    if (const int32_t got = api.trigger_readVBA(reader, 100); got != 100 * (t + 1)) {
      mistakes.add(format("trigger_readVBA in thread %d gave %d, not %d", t, got, 100 * (t + 1)));
    }
  }
}

void checkConcurrentCalls(Report &report, const host::Module &module) {
  const CheckedExchange api(module);
  const int rounds = thorough() ? 10 * kRounds : kRounds;
  Problems problems;
  if (!api.complete()) {
    problems.push_back("an export is missing");
  } else {
    Mistakes mistakes;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    const InModule in("threads calling all four operations at once");
    g_meeting.reset(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // All start together, so that their calls overlap.
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
          std::this_thread::yield();
        }
        callAll(api, t, rounds, mistakes, meetingProcedure);
        g_meeting.finished();
      });
    }
    for (std::thread &thread : threads) {
      thread.join();
    }
    mistakes.into(problems);
  }
  report.check(format("%d threads calling all four operations at once, %d times each, each with "
                      "arrays of its own, get exact results",
                      kThreads, rounds),
               problems);
}

// What the copy's entry routine changed of the loading thread's
// floating-point state around LoadLibrary and FreeLibrary: the first
// change, and how many there were. (A thread's start cannot be judged
// under Wine, which starts every thread in its default state whatever the
// entry routine set at DLL_THREAD_ATTACH; Windows keeps what it set.)
class StateChanges {
public:
  void add(const std::vector<std::string> &found) {
    if (!found.empty() && count_++ == 0) {
      first_ = join(found, "; ");
    }
  }
  void into(Problems &problems) const {
    if (count_ != 0) {
      problems.push_back(format("%d changes, the first: %s", count_, first_.c_str()));
    }
  }

private:
  int count_ = 0;
  std::string first_;
};

// The six exception flags of MXCSR and of the x87 status word.
constexpr uint16_t kStickyFlags = 0x3f;

// One cycle: threads started before the load call the module after it;
// threads started while it is loaded call it and end; all end before the
// module is freed.
void cycle(const std::string &copy, Problems &problems, Mistakes &mistakes, StateChanges &states) {
  std::atomic<const CheckedExchange *> loaded{nullptr};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      while (loaded.load() == nullptr) {
        std::this_thread::yield();
      }
      if (loaded.load()->complete()) {
        callAll(*loaded.load(), t, 1, mistakes);
      }
    });
  }
  // Every sticky flag of both units set, as a host that has done
  // arithmetic has them: a load or free must leave them set. The thread's
  // own state comes back at the end.
  const FpState original = FpState::now();
  FpState flagged = original;
  flagged.mxcsr |= kStickyFlags;
  flagged.x87Status |= kStickyFlags;
  flagged.restore();
  const FpState beforeLoad = FpState::now();
  {
    auto loadedModule = std::make_unique<host::Module>(copy);
    states.add(changes("LoadLibrary", beforeLoad, FpState::now()));
    beforeLoad.restore();
    const host::Module &module = *loadedModule;
    if (!module.loaded()) {
      problems.push_back("it did not load again: " + module.error());
    }
    const CheckedExchange api(module);
    const CheckedExchange none;
    loaded = api.complete() ? &api : &none;
    for (int t = 2; t < 4 && api.complete(); ++t) {
      threads.emplace_back([&, t] { callAll(api, t, 1, mistakes); });
    }
    for (std::thread &thread : threads) {
      thread.join();
    }
    const FpState beforeFree = FpState::now();
    loadedModule.reset();
    states.add(changes("FreeLibrary", beforeFree, FpState::now()));
  }
  original.restore();
  if (GetModuleHandleW(host::widen(copy).c_str()) != nullptr) {
    problems.push_back("FreeLibrary left it loaded");
  }
}

void checkLoadAndFree(Report &report, const std::string &copy) {
  Problems problems;
  StateChanges states;
  if (copy.empty()) {
    problems.push_back("there is no copy of the file to load");
  } else {
    Mistakes mistakes;
    const InModule in("the copy loaded and freed while threads start and end");
    for (int i = 0; i < kCycles && problems.empty(); ++i) {
      cycle(copy, problems, mistakes, states);
    }
    mistakes.into(problems);
  }
  report.check(format("the copy loaded and freed %d times while threads start, call it and end: "
                      "every call exact, the module gone after each FreeLibrary",
                      kCycles),
               problems);
  Problems loading;
  states.into(loading);
  report.check(format("the copy's LoadLibrary and FreeLibrary, %d times each, keep the host's "
                      "floating-point state",
                      kCycles),
               loading);
}

// Loads and frees of the copy that call nothing: the memory they keep.
void checkLoadMemory(Report &report, const std::string &copy) {
  Problems problems;
  if (copy.empty()) {
    problems.push_back("there is no copy of the file to load");
  } else {
    const InModule in("the copy loaded and freed, its memory totalled");
    // The host's settings after each cycle as they were before it: what the
    // entry routine changes there is judged above, not here.
    const FpState host = FpState::now();
    for (int i = 0; i < kWarmCycles; ++i) {
      { const host::Module module(copy); }
      host.restore();
    }
    const uint64_t before = committedPrivateBytes();
    for (int i = 0; i < kMemoryCycles; ++i) {
      bool loaded = false;
      std::string error;
      {
        const host::Module module(copy);
        loaded = module.loaded();
        error = module.error();
      }
      host.restore();
      if (!loaded) {
        problems.push_back("it did not load again: " + error);
        break;
      }
    }
    const uint64_t after = committedPrivateBytes();
    if (after > before + kMostKeptByLoads) {
      problems.push_back(
          format("the process's committed private memory grew by %llu MB, %llu KB "
                 "a load",
                 static_cast<unsigned long long>((after - before) >> 20),
                 static_cast<unsigned long long>(((after - before) / kMemoryCycles) >> 10)));
    }
  }
  report.check(format("the copy loaded and freed %d times more: the process's committed private "
                      "memory grows by less than %llu MB",
                      kMemoryCycles, static_cast<unsigned long long>(kMostKeptByLoads >> 20)),
               problems);
}

// ---- a call while another thread is held inside the module ----

// The first thread's procedure: says that it is inside the module and waits
// there until it is let go (for at most limits::kHeldProcedure, so that
// nothing hangs); the other thread's calls may take limits::kOtherThreadCalls.
struct Hold {
  HANDLE inside = nullptr;
  HANDLE release = nullptr;
  std::atomic<bool> returned{false};
};
Hold g_hold;

int32_t DBLBRIDGE_CALL holdingProcedure(double *, int32_t) {
  SetEvent(g_hold.inside);
  waitGoingOn(g_hold.release, limits::kHeldProcedure.ms());
  return 77;
}

// `held` keeps one thread inside its procedure while a second thread calls
// all four operations once; the second's calls must all return (exact)
// while the first is still held: the module takes no lock across a
// procedure. Each step of that order is seen to happen, or said.
void heldWhileOtherCalls(const CheckedExchange &api, Which held, Problems &problems) {
  const char *name = exports()[held].name;
  g_hold.inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_hold.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_hold.returned = false;
  int32_t heldResult = 0;
  std::thread first([&] {
    heldResult = held == kWrite ? api.trigger_writeVBA(holdingProcedure, 3)
                                : api.trigger_readVBA(holdingProcedure, 3);
    g_hold.returned = true;
  });
  if (waitGoingOn(g_hold.inside, limits::kOtherThreadCalls.ms()) != WAIT_OBJECT_0) {
    problems.push_back(format("%s(procedure, 3) in one thread never called its procedure in %s: "
                              "no thread was held inside the module",
                              name, limits::kOtherThreadCalls.seconds().c_str()));
  } else {
    Mistakes mistakes;
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool heldAtEnd = false;
    std::thread second([&] {
      callAll(api, 1, 1, mistakes);
      heldAtEnd = !g_hold.returned;
      SetEvent(done);
    });
    if (waitGoingOn(done, limits::kOtherThreadCalls.ms()) != WAIT_OBJECT_0) {
      problems.push_back(format("with one thread held inside %s's procedure, a second thread's "
                                "calls did not return in %s: the module holds a lock across "
                                "the procedure, and a host's other threads wait for it",
                                name, limits::kOtherThreadCalls.seconds().c_str()));
    } else if (!heldAtEnd) {
      problems.push_back(format("the thread in %s's procedure returned before the second "
                                "thread's calls were done: the calls did not overlap",
                                name));
    }
    SetEvent(g_hold.release);
    second.join();
    CloseHandle(done);
    mistakes.into(problems);
  }
  SetEvent(g_hold.release);
  first.join();
  if (const int32_t wanted = held == kWrite ? 77 : 0; heldResult != wanted) {
    problems.push_back(format("%s(procedure, 3) in the held thread returned %d, not %d", name,
                              heldResult, wanted));
  }
  CloseHandle(g_hold.inside);
  CloseHandle(g_hold.release);
}

void checkHeldProcedure(Report &report, const host::Module &module) {
  const CheckedExchange api(module);
  Problems problems;
  if (!api.complete()) {
    problems.push_back("an export is missing");
  } else {
    const InModule in("a thread's calls while another thread is held inside a procedure");
    heldWhileOtherCalls(api, kWrite, problems);
    heldWhileOtherCalls(api, kRead, problems);
  }
  report.check("with one thread held inside trigger_writeVBA's, then trigger_readVBA's, "
               "procedure, a second thread's calls of all four operations return, exact, while "
               "the first is still held",
               problems);
}

} // namespace

static void checkThreads(Report &report, const host::Module &module, const std::string &copy) {
  checkConcurrentCalls(report, module);
  checkHeldProcedure(report, module);
  checkLoadAndFree(report, copy);
  checkLoadMemory(report, copy);
}

const Registered kGroup{{.name = "threads and the copy loaded again and again",
                         .needs = kLoaded | kSoundHeap | kSoundCalls,
                         .run = [](const Scope &s) {
                           s.copy.unchanged();
                           checkThreads(s.report, *s.module, s.copy.loadable());
                           return Found::kNothing;
                         }}};

} // namespace check
