#include "fresh_process.h"

#include "calls.h"
#include "expected.h"
#include "loaded_image.h"
#include "report.h"
#include "windows_error.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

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

void drain(HANDLE pipe, std::string &text, bool toEnd) {
  char buffer[4096];
  for (;;) {
    DWORD waiting = 0;
    if (!toEnd && (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)) {
      return;
    }
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) || read == 0) {
      return;
    }
    text.append(buffer, read);
  }
}

// Whether `text` has the whole line `line`, with its line end.
bool hasLine(const std::string &text, const char *line) {
  const size_t length = std::char_traits<char>::length(line);
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, length, line) == 0 && at + length < text.size() &&
        (text[at + length] == '\n' || text[at + length] == '\r')) {
      return true;
    }
    if (text.find('\n', at) == std::string::npos) {
      break;
    }
  }
  return false;
}

} // namespace

std::wstring thisProgram() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self;
}

int runFreshProcessIfAsked() {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return -1;
  }
  const bool asked = argc == 3 && std::wcscmp(argv[1], kFreshProcessMode) == 0;
  const std::wstring path = asked ? argv[2] : L"";
  LocalFree(argv);
  if (asked) {
    freshProcess(path);
  }
  return -1;
}

namespace {

FreshProcess runOnce(const std::wstring &module, DWORD exitLimitMs) {
  FreshProcess run;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inherited, 0)) {
    run.error = "no pipe for its output: " + host::windowsError(GetLastError());
    return run;
  }
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  const std::wstring program = thisProgram();
  std::wstring command = L"\"" + program + L"\" " + kFreshProcessMode + L" \"" + module + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer;
  startup.hStdError = writer;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  CloseHandle(writer);
  if (!started) {
    CloseHandle(reader);
    run.error = "this program could not be started again: " + host::windowsError(startError);
    return run;
  }
  CloseHandle(process.hThread);
  // The calls get a generous time (a busy machine starts processes
  // slowly); the exit gets `exitLimitMs` from the moment they are done.
  std::string text;
  ULONGLONG deadline = GetTickCount64() + kFreshCallsLimitMs;
  bool ended = false;
  while (!(ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0)) {
    stillWaiting();
    drain(reader, text, false);
    if (!run.callsDone && hasLine(text, kCallsDone)) {
      run.callsDone = true;
      deadline = GetTickCount64() + exitLimitMs;
    }
    if (GetTickCount64() > deadline) {
      run.timedOut = true;
      TerminateProcess(process.hProcess, 1);
      ended = WaitForSingleObject(process.hProcess, 5000) == WAIT_OBJECT_0;
      break;
    }
  }
  // Once it has ended, no one else holds the pipe's other end.
  drain(reader, text, ended);
  CloseHandle(reader);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    run.callsDone |= line == kCallsDone;
    run.lines.push_back(std::move(line));
    start = end + 1;
  }
  return run;
}

bool began(const FreshProcess &run) {
  return run.timedOut || std::find(run.lines.begin(), run.lines.end(), kStarted) != run.lines.end();
}

} // namespace

FreshProcess runFreshProcess(const std::wstring &module, DWORD exitLimitMs) {
  FreshProcess run = runOnce(module, exitLimitMs);
  for (int again = 1; again <= 2 && !began(run); ++again) {
    run = runOnce(module, exitLimitMs);
    run.startsAgain = again;
  }
  return run;
}

} // namespace check
