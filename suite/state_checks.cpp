// Settings that belong to one call and one thread: counts of 0 and less in
// other settings than the library's, a procedure that changes the
// settings, and two threads in the module at once with settings of their
// own. A module that keeps the host's settings anywhere but in the call
// fails one of these.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "registry.h"
#include "time_limits.h"
#include "trap_guard.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace check {

namespace {

std::string describe(const fp::Settings &s) {
  return format("x87 0x%04X, MXCSR 0x%04X", s.x87, s.mxcsr & fp::kSseControl);
}

// The settings of the process with the SSE rounding `mode` (0-3) and the
// other MXCSR control bits `extra`.
fp::Settings withSse(const fp::Settings &base, uint32_t mode, uint32_t extra) {
  return {base.x87, (base.mxcsr & fp::kSseControl & ~fp::kSseRounding) | (mode << 13) | extra};
}

// The first three problems, and how many more there were: one line for
// a fault that shows in every call.
Problems firstThree(Problems problems) {
  if (problems.size() > 3) {
    const size_t more = problems.size() - 3;
    problems.resize(3);
    problems.push_back(format("and %u more", static_cast<unsigned>(more)));
  }
  return problems;
}

fp::Settings started() {
  const fp::Settings now = fp::current();
  return {now.x87, now.mxcsr & fp::kSseControl};
}

// ---- counts of 0 and less ----

void checkEmptyCounts(Report &report) {
  Problems problems;
  if (!present(problems, kDeliver) || !present(problems, kReceive) || !present(problems, kRead) ||
      !present(problems, kWrite)) {
    report.check("counts of 0 and less with the host at other settings", problems);
    return;
  }
  const fp::Settings base = started();
  // x87 rounding up and 24-bit, SSE rounding down with flush-to-zero and
  // denormals-are-zero: far from what the library works in.
  const fp::Settings host{
      static_cast<uint16_t>((base.x87 & ~(fp::kX87Precision | fp::kX87Rounding)) | (2 << 10)),
      withSse(base, 1, fp::kSseFtz | fp::kSseDaz).mxcsr};
  double target[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  const double source[4] = {1.5, 2.5, 3.5, 4.5};
  for (const int32_t count : {0, -1, INT32_MIN}) {
    struct Call {
      const char *name;
      Which which;
    } const calls[] = {{"deliverVBA", kDeliver},
                       {"receiveVBA", kReceive},
                       {"trigger_readVBA", kRead},
                       {"trigger_writeVBA", kWrite}};
    for (const Call &c : calls) {
      const InModule in(
          format("%s with count %d and the host at %s", c.name, count, describe(host).c_str()));
      resetLog({}, 42);
      const fp::Settings own = fp::current();
      fp::apply(host);
      const int32_t result = c.which == kDeliver   ? deliverVBA(target, count)
                             : c.which == kReceive ? receiveVBA(source, count)
                                                   : trigger(c.which, count);
      const fp::Settings after = fp::current();
      fp::apply(own);
      const int32_t expected = c.which == kWrite ? 42 : 0;
      if (result != expected) {
        problems.push_back(
            format("%s(count %d) returned %d, not %d", c.name, count, result, expected));
      }
      if (!fp::sameControls(after, host)) {
        problems.push_back(format("%s(count %d) left the host %s, not its %s", c.name, count,
                                  describe(after).c_str(), describe(host).c_str()));
      }
      if ((c.which == kRead || c.which == kWrite) && procedureLog().calls == 1 &&
          !fp::sameControls(procedureLog().settings, host)) {
        problems.push_back(format("%s(count %d) ran the procedure in %s, not the host's", c.name,
                                  count, describe(procedureLog().settings).c_str()));
      }
    }
  }
  for (const double element : target) {
    if (!sameBits(element, kUntouched)) {
      problems.push_back("deliverVBA wrote into the array for a count of 0 or less");
      break;
    }
  }
  report.check("counts of 0, -1 and -2^31 in every operation, with the host at x87 rounding up and "
               "SSE rounding down, flush-to-zero and denormals-are-zero: its settings handed back",
               firstThree(problems));
}

// ---- a procedure that changes the settings ----

fp::Settings g_procedureSets{};

// Does what `procedure` does, then changes the thread's settings.
int32_t DBLBRIDGE_CALL settingsChangingProcedure(double *elements, int32_t length) {
  const int32_t result = procedure(elements, length);
  fp::apply(g_procedureSets);
  return result;
}

void checkProcedureChanges(Report &report) {
  Problems problems;
  if (!present(problems, kRead) || !present(problems, kWrite)) {
    report.check("settings that the procedure changes", problems);
    return;
  }
  const fp::Settings host = started();
  // Every exception unmasked, rounding up, flush-to-zero and
  // denormals-are-zero: a sum done in these gives 2 for the first case and
  // traps on the second.
  g_procedureSets = {
      static_cast<uint16_t>((host.x87 & ~fp::kX87Masks & ~fp::kX87Rounding) | (2 << 10)),
      withSse(host, 2, fp::kSseFtz | fp::kSseDaz).mxcsr & ~fp::kSseMasks};
  const struct {
    const char *label;
    std::vector<double> values;
  } cases[] = {{"{1e16, 1, -1e16}", {1e16, 1.0, -1e16}},
               {"{1e308, 1e308}", {1e308, 1e308}},
               {"{2.5, 2.5}", {2.5, 2.5}}};
  TrapGuard traps;
  for (const auto &c : cases) {
    const auto length = static_cast<int32_t>(c.values.size());
    for (const Which which : {kRead, kWrite}) {
      const char *name = which == kRead ? "trigger_readVBA" : "trigger_writeVBA";
      const int32_t expected = which == kRead ? expectedSum(c.values) : 42;
      const InModule in(
          format("%s of %s, with a procedure that changes the settings", name, c.label));
      resetLog(c.values, 42);
      const fp::Settings own = fp::current();
      fp::apply(host);
      const int32_t result = trigger(which, length, settingsChangingProcedure);
      const fp::Settings after = fp::current();
      fp::apply(own);
      if (const std::string trapped = traps.take(); !trapped.empty()) {
        problems.push_back(
            format("%s of %s let %s reach the host", name, c.label, trapped.c_str()));
      }
      if (result != expected) {
        problems.push_back(format("%s of %s returned %d, not %d", name, c.label, result, expected));
      }
      if (!fp::sameControls(after, g_procedureSets)) {
        problems.push_back(format("%s of %s left the host %s, not the procedure's %s", name,
                                  c.label, describe(after).c_str(),
                                  describe(g_procedureSets).c_str()));
      }
    }
  }
  report.check("a procedure that unmasks every exception and rounds up: the host keeps those "
               "settings after trigger_readVBA and trigger_writeVBA, and trigger_readVBA's sum is "
               "still exact",
               firstThree(problems));
}

// ---- two threads with settings of their own ----

// Holds one thread inside the module: its first touch of a guarded array
// (the module reading or writing the caller's array) waits there until
// the other thread has made a whole call of its own.
struct Pause {
  DWORD thread = 0;
  uintptr_t begin = 0, end = 0;
  HANDLE paused = nullptr, resume = nullptr;
  int holds = 0;        // times the thread was held
  bool resumed = false; // the first hold ended by the other's call returning
};
Pause g_pause;

LONG CALLBACK holdInModule(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  if (record->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION ||
      GetCurrentThreadId() != g_pause.thread || record->NumberParameters < 2 ||
      record->ExceptionInformation[1] < g_pause.begin ||
      record->ExceptionInformation[1] >= g_pause.end) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The page's guard is gone; the access runs again when this returns.
  SetEvent(g_pause.paused);
  const bool resumed = waitGoingOn(g_pause.resume, limits::kHeldInModule.ms()) == WAIT_OBJECT_0;
  if (g_pause.holds++ == 0) {
    g_pause.resumed = resumed;
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

// A page-aligned array whose pages are guarded once filled.
class GuardedArray {
public:
  explicit GuardedArray(const std::vector<double> &values)
      : bytes_(values.size() * sizeof(double)),
        data_(static_cast<double *>(
            VirtualAlloc(nullptr, bytes_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
    if (data_ != nullptr) {
      std::copy(values.begin(), values.end(), data_);
      DWORD old = 0;
      VirtualProtect(data_, bytes_, PAGE_READWRITE | PAGE_GUARD, &old);
    }
  }
  ~GuardedArray() {
    if (data_ != nullptr) {
      VirtualFree(data_, 0, MEM_RELEASE);
    }
  }
  GuardedArray(const GuardedArray &) = delete;
  GuardedArray &operator=(const GuardedArray &) = delete;

  double *data() const { return data_; }
  size_t bytes() const { return bytes_; }
  // The elements, read with the guard taken off.
  std::vector<double> values() const {
    DWORD old = 0;
    VirtualProtect(data_, bytes_, PAGE_READWRITE, &old);
    return {data_, data_ + bytes_ / sizeof(double)};
  }

private:
  size_t bytes_;
  double *data_;
};

struct ThreadCall {
  fp::Settings settings{};
  fp::Settings after{};
  int32_t result = 0;
};

// The second thread's call, straight to the export and not through the
// checker's bookkeeping, which is the first thread's: once the first is
// held inside the module (or done), in settings of its own.
struct OtherThread {
  ThreadCall *call;
  Which which;
  double *array;
  int32_t count;
  HANDLE wakeOn[2];
};

DWORD WINAPI callFromOtherThread(void *argument) {
  auto *o = static_cast<OtherThread *>(argument);
  WaitForMultipleObjects(2, o->wakeOn, FALSE, limits::kWaitForHold.ms());
#if defined(__i386__)
  using Direct = int32_t(__stdcall *)(double *, int32_t);
#else
  using Direct = int32_t (*)(double *, int32_t);
#endif
  const auto call = host::as<Direct>(exports()[o->which].address);
  const fp::Settings keep = fp::current();
  fp::apply(o->call->settings);
  o->call->result = call(o->array, o->count);
  o->call->after = fp::current();
  fp::apply(keep);
  SetEvent(g_pause.resume);
  return 0;
}

// One operation: this thread, at `first`, is held inside the module while
// a second thread, at `second`, makes the same call on arrays of its own.
// Both must get their own settings back and exact results.
void bothThreads(Which which, const fp::Settings &first, const fp::Settings &second,
                 Problems &problems) {
  const bool deliver = which == kDeliver;
  const char *name = deliver ? "deliverVBA" : "receiveVBA";
  // For receiveVBA a sum that differs in every rounding: 1e16, then 1022
  // ones, then -1e16.
  std::vector<double> values(deliver ? kMaxDelivered : 1024, deliver ? kUntouched : 1.0);
  if (!deliver) {
    values.front() = 1e16;
    values.back() = -1e16;
  }
  const int32_t wanted = deliver ? kMaxDelivered : expectedSum(values);
  const std::vector<double> reciprocal = reciprocals(kMaxDelivered);

  GuardedArray held(values);
  if (held.data() == nullptr) {
    problems.push_back("no memory for a guarded array");
    return;
  }
  std::vector<double> own = values;
  const auto count = static_cast<int32_t>(values.size());
  g_pause = {GetCurrentThreadId(),
             reinterpret_cast<uintptr_t>(held.data()),
             reinterpret_cast<uintptr_t>(held.data()) + held.bytes(),
             CreateEventW(nullptr, TRUE, FALSE, nullptr),
             CreateEventW(nullptr, TRUE, FALSE, nullptr),
             0,
             false};
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ThreadCall a{first, {}, 0}, b{second, {}, 0};
  OtherThread other{&b, which, own.data(), count, {g_pause.paused, done}};
  const HANDLE thread = CreateThread(nullptr, 0, callFromOtherThread, &other, 0, nullptr);
  const PVOID handler = AddVectoredExceptionHandler(1, holdInModule);
  {
    const InModule in(format("%s in two threads at once, each with settings of its own", name));
    const fp::Settings keep = fp::current();
    fp::apply(a.settings);
    a.result = deliver ? deliverVBA(held.data(), count) : receiveVBA(held.data(), count);
    a.after = fp::current();
    fp::apply(keep);
  }
  SetEvent(done);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else {
    problems.push_back("no second thread could be started");
  }
  RemoveVectoredExceptionHandler(handler);
  const bool wasHeld = WaitForSingleObject(g_pause.paused, 0) == WAIT_OBJECT_0;
  const bool resumedByOther = g_pause.resumed;
  // The check is of two calls at once: the first held inside the module
  // while the second made its whole call. Either failing is said.
  if (!wasHeld) {
    problems.push_back(format("%s never touched the caller's array in the first thread, so that "
                              "thread was never held inside it while the other called",
                              name));
  } else if (!resumedByOther) {
    problems.push_back(format("with one thread held inside %s, the other thread's call did not "
                              "return in %s: the calls did not overlap",
                              name, limits::kHeldInModule.seconds().c_str()));
  }
  CloseHandle(g_pause.paused);
  CloseHandle(g_pause.resume);
  CloseHandle(done);
  g_pause = {};

  std::vector<double> heldValues = held.values();
  const struct {
    const char *who;
    const ThreadCall &call;
    std::vector<double> &array;
  } threads[] = {{wasHeld ? "the thread held inside it" : "the first thread", a, heldValues},
                 {"the other thread", b, own}};
  for (const auto &t : threads) {
    if (!fp::sameControls(t.call.after, t.call.settings)) {
      problems.push_back(format("%s handed %s %s, not its own %s", name, t.who,
                                describe(t.call.after).c_str(), describe(t.call.settings).c_str()));
    }
    std::vector<double> written = t.array;
    written.resize(deliver ? reciprocal.size() : 0);
    if (t.call.result != wanted || (deliver && !sameBits(written, reciprocal))) {
      problems.push_back(
          format("%s in %s returned %d%s, not %d", name, t.who, t.call.result,
                 deliver && !sameBits(written, reciprocal) ? " and other doubles" : "", wanted));
    }
  }
}

void checkThreadSettings(Report &report) {
  Problems problems;
  if (!present(problems, kDeliver) || !present(problems, kReceive)) {
    report.check("two threads with settings of their own", problems);
    return;
  }
  const fp::Settings base = started();
  const fp::Settings first = withSse(base, 2, fp::kSseDaz);
  const fp::Settings second = withSse(base, 1, fp::kSseFtz);
  bothThreads(kDeliver, first, second, problems);
  bothThreads(kReceive, first, second, problems);
  report.check(format("two threads in deliverVBA and receiveVBA at once, one at %s and one at %s: "
                      "each gets its own settings back and exact results",
                      describe(first).c_str(), describe(second).c_str()),
               problems);
}

} // namespace

static void checkCallSettings(Report &report) {
  checkEmptyCounts(report);
  checkProcedureChanges(report);
  checkThreadSettings(report);
}

const Registered kGroup{{.name = "settings of one call and one thread",
                         .needs = kLoaded | kSoundHeap | kSoundCalls,
                         .report = checkCallSettings}};

} // namespace check
