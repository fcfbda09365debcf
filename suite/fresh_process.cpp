#include "fresh_process.h"

#include "calls.h"
#include "checks.h"
#include "child_process.h"
#include "expected.h"
#include "loaded_image.h"
#include "report.h"
#include "windows_error.h"

#include <algorithm>

namespace check {

namespace {

// ---- the process of its own ----

HANDLE g_output = nullptr;
const char *g_stage = "";

// Straight to the output handle: lines reach the checker even when the
// process ends a moment later.
void say(const std::string &line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(g_output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A line built without the runtime library, whose own shut-down may have
// run by the time the module's entry routine crashes.
std::string hex32(DWORD value) {
  std::string text = "0x00000000";
  for (int digit = 9; digit >= 2; --digit, value >>= 4) {
    text[static_cast<size_t>(digit)] = "0123456789ABCDEF"[value & 0xf];
  }
  return text;
}

LONG WINAPI crashInCalls(EXCEPTION_POINTERS *info) {
  say(std::string(kCrash) + g_stage + ": exception " + hex32(info->ExceptionRecord->ExceptionCode));
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The loaded module's image, from its headers: [g_imageBegin, g_imageEnd).
uintptr_t g_imageBegin = 0, g_imageEnd = 0;

void noteImage(HMODULE module) { imageRange(module, g_imageBegin, g_imageEnd); }

// Whether the module raised an exception at `address`: inside its image,
// or where no module's image is (code reached through a bad pointer: a call
// of a null one raises at 0). The system's DLLs raise and handle their own
// exceptions at exit too; those are inside their images and not counted.
bool raisedByModule(uintptr_t address) {
  if (address >= g_imageBegin && address < g_imageEnd) {
    return true;
  }
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(reinterpret_cast<const void *>(address), &region, sizeof region) == 0 ||
         region.Type != MEM_IMAGE;
}

// Sees the exception first, before any handler that the loader may put
// around the entry routine (Wine's swallows it).
LONG CALLBACK crashAtExit(EXCEPTION_POINTERS *info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if ((code & 0xC0000000) != 0xC0000000 ||
      !raisedByModule(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress))) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  say(std::string(kExitCrash) + "exception " + hex32(code));
  TerminateProcess(GetCurrentProcess(), 4);
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string describe(const fp::Settings &s) {
  return format("x87 0x%04X, MXCSR 0x%04X", s.x87, s.mxcsr & fp::kSseControl);
}

// The first call of each operation, all with the host rounding up (x87 and
// SSE): a module that works out a table once, in the settings of its first
// caller, keeps it wrong.
Problems firstCalls() {
  const fp::Settings own = fp::current();
  const fp::Settings up{static_cast<uint16_t>((own.x87 & ~fp::kX87Rounding) | (2 << 10)),
                        (own.mxcsr & fp::kSseControl & ~fp::kSseRounding) | (2u << 13)};
  const std::vector<double> expected = reciprocals(kMaxDelivered);
  const std::vector<double> values{1e16, 1.0, 1.0, 1.0, -1e16, 0.5, 0.25};
  const int32_t sum = expectedSum(values);
  const auto length = static_cast<int32_t>(values.size());
  std::vector<double> target(kMaxDelivered + 8, kUntouched);
  resetLog(values, 42, kMaxDelivered);
  int32_t results[4];
  fp::Settings after[4];
  fp::apply(up);
  g_stage = "deliverVBA";
  results[0] = deliverVBA(target.data(), kMaxDelivered + 8);
  after[0] = fp::current();
  g_stage = "receiveVBA";
  results[1] = receiveVBA(values.data(), length);
  after[1] = fp::current();
  g_stage = "trigger_readVBA";
  results[2] = trigger(kRead, length);
  after[2] = fp::current();
  g_stage = "trigger_writeVBA";
  results[3] = trigger(kWrite, kMaxDelivered);
  after[3] = fp::current();
  fp::apply(own);
  g_stage = "the checks of the results";

  Problems problems;
  std::vector<double> wanted = expected;
  wanted.resize(target.size(), kUntouched);
  if (results[0] != kMaxDelivered || !sameBits(target, wanted)) {
    size_t wrong = 0;
    while (wrong < target.size() && sameBits(target[wrong], wanted[wrong])) {
      ++wrong;
    }
    // Again in round-to-nearest: wrong still, the values were worked out
    // once and kept.
    std::vector<double> again(kMaxDelivered, kUntouched);
    g_stage = "deliverVBA, called again";
    deliverVBA(again.data(), kMaxDelivered);
    g_stage = "the checks of the results";
    problems.push_back(format("deliverVBA returned %d and wrote other doubles than 1/1 .. 1/1000, "
                              "the first at element %u%s",
                              results[0], static_cast<unsigned>(wrong),
                              sameBits(again, expected)
                                  ? ""
                                  : "; and so did its next call, in round-to-nearest: doubles "
                                    "worked out once, in the first caller's rounding, and kept"));
  }
  if (results[1] != sum || results[2] != sum) {
    problems.push_back(format("receiveVBA of {1e16, 1, 1, 1, -1e16, 0.5, 0.25} gave %d and "
                              "trigger_readVBA %d, not %d",
                              results[1], results[2], sum));
  }
  if (results[3] != 42 || !sameBits(procedureLog().seen, expected)) {
    problems.push_back(format(
        "trigger_writeVBA returned %d and gave the procedure other doubles than 1/1 .. 1/1000",
        results[3]));
  }
  const char *const names[] = {"deliverVBA", "receiveVBA", "trigger_readVBA", "trigger_writeVBA"};
  for (int i = 0; i < 4; ++i) {
    if (!fp::sameControls(after[i], up)) {
      problems.push_back(format("%s left the host %s, not its %s", names[i],
                                describe(after[i]).c_str(), describe(up).c_str()));
    }
  }
  return problems;
}

[[noreturn]] void freshProcess(const std::wstring &path) {
  g_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(crashInCalls);
  say(kStarted);
  g_stage = "LoadLibrary (the module's entry routine)";
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    say(std::string(kProblem) + "it does not load: " + host::windowsError(GetLastError()));
    ExitProcess(1);
  }
  noteImage(module);
  for (Export &e : exports()) {
    e.address = reinterpret_cast<void *>(GetProcAddress(module, e.name));
  }
  Problems problems;
  if (present(problems, kDeliver) && present(problems, kReceive) && present(problems, kRead) &&
      present(problems, kWrite)) {
    problems = firstCalls();
    // What those calls left of the convention, which the trampoline saw
    // in this process as it does in the worker's.
    int calls = 0;
    for (const std::string &problem : callProblems("a process of its own", calls)) {
      problems.push_back(problem);
    }
  }
  for (const std::string &problem : problems) {
    say(kProblem + problem);
  }
  say(kCallsDone);
  // Out without FreeLibrary, as Office closes.
  g_stage = "process exit";
  AddVectoredExceptionHandler(1, crashAtExit);
  ExitProcess(0);
}

// ---- the checker's side ----

// The whole lines of `pending`, each without its line end, into `lines`.
void takeLines(std::string &pending, std::vector<std::string> &lines) {
  size_t start = 0;
  for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = pending.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
  }
  pending.erase(0, start);
}

bool said(const std::vector<std::string> &lines, const char *line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

int runFreshProcessIfAsked() {
  std::vector<std::wstring> arguments;
  switch (askedFor(kFreshProcessMode, 1, arguments)) {
  case Asked::kNo:
    return -1;
  case Asked::kMalformed:
    return 2;
  case Asked::kYes:
    break;
  }
  freshProcess(arguments[0]);
}

FreshProcess runFreshProcess(const std::wstring &module) {
  FreshProcess fresh;
  ChildStart start;
  start.mode = kFreshProcessMode;
  start.name = "fresh";
  start.arguments = {module};
  // The calls get a generous time (a busy machine starts processes
  // slowly); the exit gets its own from the moment they are done.
  start.quiet = limits::kFreshCalls;
  start.toEnd = limits::kFreshExit;
  start.onLines = [&](std::string &pending) { takeLines(pending, fresh.lines); };
  start.closed = [&] { return said(fresh.lines, kCallsDone); };
  // The first line, said before the module is loaded.
  start.began = [&](const ChildRun &) { return said(fresh.lines, kStarted); };
  start.startingAgain = [&](const ChildRun &) { fresh.lines.clear(); };
  // Its wait is a step of the run that made it, which is watched.
  start.whileWaiting = stillWaiting;
  ChildRun child = runChild(start);
  if (!child.pending.empty()) {
    std::string last = child.pending;
    fresh.lines.push_back(last.back() == '\r' ? last.substr(0, last.size() - 1) : last);
  }
  fresh.ending = child.ending;
  fresh.status = child.status;
  fresh.startsAgain = child.startsAgain;
  if (child.ending == Ending::kNeverStarted) {
    fresh.error = child.pipesFailed ? "no pipe for its output: " + host::windowsError(child.failure)
                                    : "this program could not be started again: " +
                                          host::windowsError(child.failure);
  }
  return fresh;
}

} // namespace check
