#include "report.h"

#include "channel.h"
#include "time_limits.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>

namespace check {

namespace {
// Counts every step of the run (a check, a note, a scope entered or left),
// so that the watchdog sees when the run has stopped moving.
std::atomic<unsigned> g_progress{0};
void step() {
  ++g_progress;
  channel::progressed();
}
} // namespace

std::string format(const char *pattern, ...) {
  va_list arguments, again;
  va_start(arguments, pattern);
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  va_end(arguments);
  return text;
}

std::string join(const std::vector<std::string> &parts, const char *separator) {
  std::string joined;
  for (const std::string &part : parts) {
    joined += (joined.empty() ? "" : separator) + part;
  }
  return joined;
}

void Report::check(const std::string &what, const Problems &problems) {
  step();
  if (problems.empty()) {
    line(channel::Kind::kOk, what);
  } else {
    line(channel::Kind::kFail, what + ": " + join(problems, "; "));
  }
}

void Report::note(const std::string &what) {
  step();
  line(channel::Kind::kNote, what);
}

void Report::line(channel::Kind kind, const std::string &text) {
  if (kind != channel::Kind::kNote) {
    ++checks_;
  }
  if (kind == channel::Kind::kFail) {
    ++failures_;
    if (listener_) {
      listener_("FAIL  " + text);
    }
  }
  if (channel::active()) {
    channel::send(kind, text);
    return;
  }
  const char *label = kind == channel::Kind::kOk     ? "ok  "
                      : kind == channel::Kind::kFail ? "FAIL"
                                                     : "note";
  std::printf("  %s  %s\n", label, text.c_str());
}

Report &report() {
  static Report theReport;
  return theReport;
}

int stop(const std::string &why) {
  if (channel::active()) {
    channel::send(channel::Kind::kStop, why);
  } else {
    std::printf("VERDICT: FAIL - %s\n", why.c_str());
  }
  return 1;
}

namespace {

// Written by one thread at a time: the checks that start threads in the
// module say so before they start them.
std::string g_inModule;
std::string g_path;
void (*g_explain)() = nullptr;
void (*g_cleanup)() = nullptr;
// Set by whichever of the crash report, the watchdog and the terminate
// handler ends the run first; the others then stay silent.
std::atomic<bool> g_ending{false};

// Says where the run ended, and how, and ends the process with status 1.
// `cleanUp`: whether the copy may be removed; not when the run hung, maybe
// inside the loader, whose lock removing the copy would wait for.
[[noreturn]] void endRun(const std::string &problem, const char *how, bool cleanUp) {
  const std::string where = g_inModule.empty() ? "the checker" : g_inModule;
  report().check(where, {problem});
  if (g_cleanup != nullptr && cleanUp) {
    g_cleanup();
  } else if (g_cleanup != nullptr) {
    report().note("a copy of the module may be left in the temporary folder; the next run "
                  "removes it");
  }
  stop(g_path + " " + how + " " + where);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) {
  }
}

// A module that never returns (an export that loops, an entry routine that
// waits at load or unload) would hold the run for good: after
// limits::kStepSilence without a step the run ends with a FAIL that names
// where it stood.
DWORD WINAPI watchdog(void *started) {
  SetEvent(static_cast<HANDLE>(started));
  const unsigned limit = limits::kStepSilence.ms();
  const unsigned look = limits::kWatchdogLook.ms();
  unsigned seen = g_progress.load();
  ULONGLONG moved = GetTickCount64();
  for (;;) {
    Sleep(look);
    const unsigned now = g_progress.load();
    if (now != seen) {
      seen = now;
      moved = GetTickCount64();
    } else if (GetTickCount64() - moved >= limit && !g_ending.exchange(true)) {
      endRun("it did not return in " + limits::kStepSilence.seconds() + " (a host would hang)",
             "hung in", false);
    }
  }
}

// An exception that cannot unwind through the module ends in
// std::terminate, which would end the run without a verdict.
[[noreturn]] void reportTerminate() {
  if (!g_ending.exchange(true)) {
    endRun("the process was ended by std::terminate: an exception could not unwind through the "
           "module",
           "ended in", true);
  }
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) {
  }
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS *info) {
  if (g_ending.exchange(true)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const std::string where = g_inModule.empty() ? "the checker" : g_inModule;
  report().check(
      where, {format("it crashed with exception 0x%08lX", info->ExceptionRecord->ExceptionCode)});
  if (g_explain != nullptr) {
    g_explain();
  }
  if (g_cleanup != nullptr) {
    g_cleanup();
  }
  stop(g_path + " crashed in " + where);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

InModule::InModule(std::string what) : previous_(g_inModule) {
  g_inModule = previous_.empty() ? std::move(what) : what + " (" + previous_ + ")";
  channel::publishWhere(g_inModule);
  step();
}
InModule::~InModule() {
  g_inModule = std::move(previous_);
  channel::publishWhere(g_inModule);
  step();
}

void stillWaiting() { step(); }

unsigned long waitGoingOn(void *handle, unsigned long ms) {
  constexpr DWORD kSlice = 500;
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD result = WaitForSingleObject(handle, left < kSlice ? left : kSlice);
    if (result != WAIT_TIMEOUT || left <= kSlice) {
      return result;
    }
    step();
  }
}

void reportCrashes(const std::string &path) {
  g_path = path;
  SetUnhandledExceptionFilter(reportCrash);
  std::set_terminate(reportTerminate);
  // Room for the crash report on a thread whose stack overflowed.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  // Started before the checks go on: under 32-bit Wine a process that ends
  // while a thread of its own is still starting up can crash on its way out.
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (HANDLE thread = CreateThread(nullptr, 0, watchdog, started, 0, nullptr)) {
    WaitForSingleObject(started, limits::kWatchdogStart.ms());
    CloseHandle(thread);
  }
  CloseHandle(started);
}

void onCrash(void (*explain)()) { g_explain = explain; }
void onCrashCleanup(void (*cleanup)()) { g_cleanup = cleanup; }

} // namespace check
