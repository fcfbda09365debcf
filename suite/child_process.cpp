#include "child_process.h"

#include "start_settings.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

namespace check {

std::wstring thisProgram() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self;
}

Asked askedFor(const wchar_t *mode, size_t count, std::vector<std::wstring> &arguments) {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return Asked::kNo;
  }
  Asked asked = Asked::kNo;
  if (argc >= 2 && std::wcscmp(argv[1], mode) == 0) {
    asked = static_cast<size_t>(argc) == count + 2 ? Asked::kYes : Asked::kMalformed;
    if (asked == Asked::kYes) {
      arguments.assign(argv + 2, argv + argc);
    }
  }
  LocalFree(argv);
  return asked;
}

ChildRun::ChildRun(ChildRun &&other) noexcept { *this = std::move(other); }

ChildRun &ChildRun::operator=(ChildRun &&other) noexcept {
  if (this != &other) {
    release();
    ending = other.ending;
    pipesFailed = other.pipesFailed;
    failure = other.failure;
    status = other.status;
    pending = std::move(other.pending);
    output = std::move(other.output);
    errors = std::move(other.errors);
    startsAgain = other.startsAgain;
    shared = other.shared;
    mapping_ = other.mapping_;
    other.shared = nullptr;
    other.mapping_ = nullptr;
  }
  return *this;
}

ChildRun::~ChildRun() { release(); }

void ChildRun::release() {
  if (shared != nullptr) {
    UnmapViewOfFile(shared);
  }
  if (mapping_ != nullptr) {
    CloseHandle(mapping_);
  }
  shared = nullptr;
  mapping_ = nullptr;
}

namespace {

// An argument in quotes as CommandLineToArgvW reads it back: backslashes
// before the closing quote doubled. (A path holds no quote.)
std::wstring quoted(const std::wstring &argument) {
  size_t backslashes = 0;
  while (backslashes < argument.size() && argument[argument.size() - 1 - backslashes] == L'\\') {
    ++backslashes;
  }
  return L"\"" + argument + std::wstring(backslashes, L'\\') + L"\"";
}

std::wstring hex(HANDLE handle) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

// Takes what is waiting in `pipe`, at most a megabyte, without waiting
// for more; keeps no more than `limit` bytes in `text`. Returns the bytes
// taken.
size_t drain(HANDLE pipe, std::string &text, size_t limit) {
  char buffer[4096];
  size_t taken = 0;
  while (pipe != nullptr && taken < (1u << 20)) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
      break;
    }
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) || read == 0) {
      break;
    }
    taken += read;
    const size_t room = limit > text.size() ? limit - text.size() : 0;
    text.append(buffer, std::min<size_t>(read, room));
  }
  return taken;
}

// Every handle of one start, closed with it (the shared block goes to the
// run, which keeps it).
struct Pipes {
  HANDLE lines = nullptr, linesEnd = nullptr;   // its lines: read end, the child's end
  HANDLE output = nullptr, outputEnd = nullptr; // its standard output
  HANDLE errors = nullptr, errorsEnd = nullptr; // and its error output
  HANDLE job = nullptr;
  void closeChildEnds() {
    for (HANDLE *h : {&linesEnd, &outputEnd, &errorsEnd}) {
      if (*h != nullptr) {
        CloseHandle(*h);
        *h = nullptr;
      }
    }
  }
  ~Pipes() {
    closeChildEnds();
    for (HANDLE h : {lines, output, errors, job}) {
      if (h != nullptr) {
        CloseHandle(h);
      }
    }
  }
};

bool makePipe(HANDLE &reader, HANDLE &writer, DWORD size) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  if (!CreatePipe(&reader, &writer, &inherited, size)) {
    return false;
  }
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void note(const ChildStart &start, const std::string &text) {
  if (start.note) {
    start.note(text);
  }
}

// Whatever the child starts ends with it, and with this process; a crash
// ends it at once, with no system dialog that would hold it.
void putInJob(const ChildStart &start, Pipes &p, HANDLE process) {
  if ((p.job = CreateJobObjectW(nullptr, nullptr)) == nullptr) {
    return;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(p.job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(p.job, process)) {
    note(start, "the " + std::string(start.name) + " process is not in a job of its own (error " +
                    std::to_string(GetLastError()) + "): what it starts may outlive it");
  }
}

class Watch {
public:
  explicit Watch(const ChildStart &start) : start_(start) {}
  ChildRun once();

private:
  bool startProcess(ChildRun &run, Pipes &p, PROCESS_INFORMATION &process);
  void take(ChildRun &run, Pipes &p, size_t &received);
  const ChildStart &start_;
};

} // namespace

// Gives the shared block to the run that keeps it.
class ChildWatch {
public:
  static void keep(ChildRun &run, HANDLE mapping, const void *view) {
    run.mapping_ = mapping;
    run.shared = view;
  }
};

namespace {

bool Watch::startProcess(ChildRun &run, Pipes &p, PROCESS_INFORMATION &process) {
  HANDLE mapping = nullptr;
  void *view = nullptr;
  const bool made =
      (!start_.linesApart || makePipe(p.lines, p.linesEnd, 1 << 16)) &&
      makePipe(p.output, p.outputEnd, 0) &&
      (!start_.errorsApart || makePipe(p.errors, p.errorsEnd, 0)) &&
      (start_.sharedBytes == 0 ||
       ((mapping =
             [&] {
               SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
               return CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                         static_cast<DWORD>(start_.sharedBytes), nullptr);
             }()) != nullptr &&
        (view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, start_.sharedBytes)) != nullptr));
  if (mapping != nullptr) {
    ChildWatch::keep(run, mapping, view);
  }
  if (!made) {
    run.pipesFailed = true;
    run.failure = GetLastError();
    return false;
  }
  const std::wstring program = thisProgram();
  std::wstring command = L"\"" + program + L"\" " + start_.mode;
  if (start_.linesApart) {
    command += L" " + hex(p.linesEnd);
  }
  if (mapping != nullptr) {
    command += L" " + hex(mapping);
  }
  for (const std::wstring &argument : start_.arguments) {
    command += L" " + quoted(argument);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = p.outputEnd;
  startup.hStdError = start_.errorsApart ? p.errorsEnd : p.outputEnd;
  const BOOL started =
      CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  run.failure = GetLastError();
  p.closeChildEnds();
  if (!started) {
    return false;
  }
  putInJob(start_, p, process.hProcess);
  std::string refused;
  if (start_.withSettings &&
      !host::setStartSettings(process.hThread, start_.mxcsr, start_.x87, &refused)) {
    note(start_,
         "the " + std::string(start_.name) +
             " process starts in the system's floating-point settings, not the checker's: " +
             refused);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  run.failure = 0;
  return true;
}

// What has come on the child's pipes since the last look.
void Watch::take(ChildRun &run, Pipes &p, size_t &received) {
  HANDLE lines = start_.linesApart ? p.lines : p.output;
  received += drain(lines, run.pending, start_.mostLineBytes);
  if (start_.onLines) {
    start_.onLines(run.pending);
  }
  if (start_.linesApart) {
    drain(p.output, run.output, start_.mostOutputBytes);
  }
  drain(p.errors, run.errors, start_.mostOutputBytes);
}

ChildRun Watch::once() {
  ChildRun run;
  Pipes p;
  PROCESS_INFORMATION process{};
  if (!startProcess(run, p, process)) {
    run.ending = Ending::kNeverStarted;
    return run;
  }
  const auto *progress = run.shared == nullptr
                             ? nullptr
                             : reinterpret_cast<const volatile LONG *>(
                                   static_cast<const char *>(run.shared) + start_.progressOffset);
  const unsigned quiet = start_.quiet.ms(), toEnd = start_.toEnd.ms();
  size_t received = 0;
  LONG seen = progress != nullptr ? *progress : 0;
  ULONGLONG moved = GetTickCount64();
  bool closed = false;
  run.ending = Ending::kEnded;
  for (bool ended = false; !ended;) {
    ended = WaitForSingleObject(process.hProcess, limits::kChildLook.ms()) == WAIT_OBJECT_0;
    take(run, p, received);
    if (start_.whileWaiting) {
      start_.whileWaiting();
    }
    // Each step restarts the clock; once it has closed, it has its time
    // to end from then, and no step restarts it.
    if (!closed && start_.closed && start_.closed()) {
      closed = true;
      moved = GetTickCount64();
    } else if (!closed && progress != nullptr && *progress != seen) {
      seen = *progress;
      moved = GetTickCount64();
    }
    const bool late = !ended && GetTickCount64() - moved > (closed ? toEnd : quiet);
    if (late || received > start_.mostLineBytes) {
      run.ending = !late ? Ending::kFlooded : closed ? Ending::kLingered : Ending::kSilent;
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, limits::kAfterTerminate.ms());
      ended = true;
    }
  }
  // It has ended: what it wrote is all in the pipes.
  take(run, p, received);
  if (run.ending == Ending::kEnded && start_.closed && start_.closed()) {
    run.ending = Ending::kClosed;
  }
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  return run;
}

} // namespace

ChildRun runChild(const ChildStart &start) {
  Watch watch(start);
  ChildRun run = watch.once();
  // A start that failed, or ended on its own before it began, failed in the
  // system (under load, Wine now and then cannot start a process at all:
  // CreateProcess fails, or the process dies in its start-up), not in the
  // module, which it never loaded: it is made again, at most twice.
  for (int again = 1; again <= 2; ++again) {
    const bool failedStart = run.ending == Ending::kNeverStarted && !run.pipesFailed;
    const bool endedUnbegun = run.ending == Ending::kEnded && start.began && !start.began(run);
    if (!failedStart && !endedUnbegun) {
      break;
    }
    if (start.startingAgain) {
      start.startingAgain(run);
    }
    Sleep(limits::kStartAgainPause.ms());
    run = watch.once();
    run.startsAgain = again;
  }
  return run;
}

} // namespace check
