// The module in a process of its own (fresh_process.h): its first calls
// with the host rounding up, and the process's exit without FreeLibrary,
// as Office closes, within a time limit.
#include "calls.h"
#include "checks.h"
#include "fresh_process.h"
#include "loaded_image.h"
#include "registry.h"
#include "time_limits.h"

#include <windows.h>

namespace check {

namespace {

bool startsWith(const std::string &line, const char *words, std::string &rest) {
  const size_t length = std::char_traits<char>::length(words);
  if (line.compare(0, length, words) != 0) {
    return false;
  }
  rest = line.substr(length);
  return true;
}

// The file that the first export was loaded from.
std::wstring loadedFrom(const void *address) {
  const HMODULE module = moduleHolding(address);
  if (module == nullptr) {
    return {};
  }
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

} // namespace

static void checkFreshProcess(Report &report) {
  const char *const firstWhat = "a fresh process's first call of each operation, with the host "
                                "rounding up (x87 and SSE): exact results, its settings and the "
                                "convention kept";
  const std::string exitWhat =
      format("a process that calls all four operations and exits without FreeLibrary, as Office "
             "does on close: it ends within %s, with no crash in the module's entry routine",
             limits::kFreshExit.seconds().c_str());
  Problems first, exit;
  const void *address = nullptr;
  for (const Export &e : exports()) {
    address = address != nullptr ? address : e.address;
  }
  const std::wstring path = address != nullptr ? loadedFrom(address) : std::wstring();
  if (path.empty()) {
    report.check(firstWhat, {"the module's file was not found from its exports"});
    report.check(exitWhat, {"the module's file was not found from its exports"});
    return;
  }
  const FreshProcess run = runFreshProcess(path);
  if (run.startsAgain > 0) {
    report.note(format("the fresh process was started again %d time%s: the start before never got "
                       "as far as loading the module",
                       run.startsAgain, run.startsAgain == 1 ? "" : "s"));
  }
  if (!run.error.empty()) {
    report.check(firstWhat, {run.error});
    report.check(exitWhat, {run.error});
    return;
  }
  for (const std::string &line : run.lines) {
    std::string rest;
    if (startsWith(line, kProblem, rest)) {
      first.push_back(rest);
    } else if (startsWith(line, kExitCrash, rest)) {
      exit.push_back("its entry routine crashed at process exit with " + rest +
                     " (Office would crash on close)");
    } else if (startsWith(line, kCrash, rest)) {
      first.push_back("it crashed in " + rest);
    }
  }
  switch (run.ending) {
  case Ending::kNeverStarted:
    break;
  case Ending::kSilent:
    first.push_back("the process hung in its calls: still running after " +
                    limits::kFreshCalls.seconds());
    exit.push_back("the process did not get as far as its exit");
    break;
  case Ending::kFlooded:
    first.push_back("the process wrote far more than its lines to its output and was ended");
    exit.push_back("the process did not get as far as its exit");
    break;
  case Ending::kEnded:
    if (first.empty()) {
      first.push_back(format("the process ended before its calls were done, with exit status "
                             "0x%08lX",
                             run.status));
    }
    exit.push_back("the process did not get as far as its exit");
    break;
  case Ending::kLingered:
    exit.push_back("it hung at process exit: still running " + limits::kFreshExit.seconds() +
                   " after its calls, ended by the checker (Office would hang on close)");
    break;
  case Ending::kClosed:
    if (exit.empty() && run.status != 0) {
      exit.push_back(format("it crashed at process exit: exit status 0x%08lX", run.status));
    }
    break;
  }
  report.check(firstWhat, first);
  report.check(exitWhat, exit);
}

// A module that reads past its count or assumes its arrays aligned is
// named by the guarded arrays of the pointers first.
const Registered kGroup{{.name = "a process of its own",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkFreshProcess}};

} // namespace check
