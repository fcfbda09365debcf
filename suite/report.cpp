#include "report.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace check {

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
  ++checks_;
  if (problems.empty()) {
    std::printf("  ok    %s\n", what.c_str());
  } else {
    ++failures_;
    const std::string line = "FAIL  " + what + ": " + join(problems, "; ");
    std::printf("  %s\n", line.c_str());
    if (listener_) {
      listener_(line);
    }
  }
}

void Report::note(const std::string &what) { std::printf("  note  %s\n", what.c_str()); }

Report &report() {
  static Report theReport;
  return theReport;
}

int stop(const std::string &why) {
  std::printf("VERDICT: FAIL - %s\n", why.c_str());
  return 1;
}

namespace {

// Written by one thread at a time: the checks that start threads in the
// module say so before they start them.
std::string g_inModule;
std::string g_path;
void (*g_explain)() = nullptr;
void (*g_cleanup)() = nullptr;

LONG WINAPI reportCrash(EXCEPTION_POINTERS *info) {
  const std::string where = g_inModule.empty() ? "the checker" : g_inModule;
  report().check(
      where, {format("it crashed with exception 0x%08lX", info->ExceptionRecord->ExceptionCode)});
  if (g_explain != nullptr) {
    g_explain();
  }
  if (g_cleanup != nullptr) {
    g_cleanup();
  }
  std::printf("VERDICT: FAIL - %s crashed in %s\n", g_path.c_str(), where.c_str());
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

InModule::InModule(std::string what) : previous_(g_inModule) {
  g_inModule = previous_.empty() ? std::move(what) : what + " (" + previous_ + ")";
}
InModule::~InModule() { g_inModule = std::move(previous_); }

void reportCrashes(const std::string &path) {
  g_path = path;
  SetUnhandledExceptionFilter(reportCrash);
}

void onCrash(void (*explain)()) { g_explain = explain; }
void onCrashCleanup(void (*cleanup)()) { g_cleanup = cleanup; }

} // namespace check
