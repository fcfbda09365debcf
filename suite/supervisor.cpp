// The checker's side of a run: it starts the worker that runs the checks,
// shows the lines that the worker sends, watches how the worker ends and
// gives the verdict. A worker that ends, is ended or stops moving before
// its closing record is a FAIL that names the call it was in; whatever the
// module prints, or however it ends the worker, the verdict is this
// process's own.
#include "channel.h"
#include "fp_settings.h"
#include "fresh_process.h"
#include "registry.h"
#include "start_settings.h"
#include "suite.h"
#include "wide_path.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace check {

namespace {

// Longer than the worker's own watchdog, which names a hang more exactly:
// this one ends a worker whose watchdog the module stopped too.
constexpr ULONGLONG kSilenceMs = 45000;
// Far more than any run's records (a few tens of kilobytes).
constexpr size_t kMostRecordBytes = size_t{64} << 20;

// This process's settings as it started, read before anything else.
uint32_t g_startMxcsr = 0x1f80;
uint16_t g_startX87 = 0x027f;

struct Handles {
  HANDLE records = nullptr, recordsEnd = nullptr; // read end, the worker's end
  HANDLE output = nullptr, outputEnd = nullptr;   // the worker's standard output
  HANDLE errors = nullptr, errorsEnd = nullptr;   // and its error output
  HANDLE shared = nullptr;
  channel::Shared *block = nullptr;
  HANDLE job = nullptr;
  ~Handles() {
    if (block != nullptr) {
      UnmapViewOfFile(block);
    }
    for (HANDLE h : {records, recordsEnd, output, outputEnd, errors, errorsEnd, shared, job}) {
      if (h != nullptr) {
        CloseHandle(h);
      }
    }
  }
};

// What the worker said and how it ended.
struct Run {
  std::string error;   // it could not be started
  std::string stop;    // the reason it stopped early, from its record
  bool done = false;   // its closing record came
  bool silent = false; // it stopped moving and was ended
  DWORD status = 0;
  std::string output;              // what reached its standard output
  std::string errors;              // and its error output
  std::string where;               // where it stood when it ended
  std::string group;               // and in which group of checks
  bool began = false;              // it got as far as its channel
  bool startFailed = false;        // CreateProcess itself failed (the module was never loaded)
  bool lingered = false;           // it did not end after its closing record and was ended
  bool flooded = false;            // it sent more than any run sends, and was ended
  std::string closing;             // the closing record's text: its own counts
  int checks = 0, failures = 0;    // the check lines it sent, and the failing ones
  std::vector<std::string> groups; // the groups it began or skipped, in order
};

// An argument in quotes as CommandLineToArgvW reads it back: backslashes
// before the closing quote doubled. (A path holds no quote.)
std::wstring quoted(const std::wstring &argument) {
  size_t backslashes = 0;
  while (backslashes < argument.size() && argument[argument.size() - 1 - backslashes] == L'\\') {
    ++backslashes;
  }
  return L"\"" + argument + std::wstring(backslashes, L'\\') + L"\"";
}

// Takes what is waiting in `pipe`, at most a megabyte, without waiting
// for more; keeps no more than `limit` bytes in `text`. Returns the bytes
// taken.
size_t drain(HANDLE pipe, std::string &text, size_t limit) {
  char buffer[4096];
  size_t taken = 0;
  while (taken < (1u << 20)) {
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

// Shows each whole record of `pending` and keeps what is left of a line.
void showRecords(std::string &pending, Report &report, Run &run) {
  size_t start = 0;
  for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string record = pending.substr(start, end - start);
    const auto kind = static_cast<channel::Kind>(record.empty() ? '\0' : record[0]);
    const std::string text = record.size() > 2 ? record.substr(2) : "";
    switch (kind) {
    case channel::Kind::kOk:
    case channel::Kind::kFail:
      ++run.checks;
      run.failures += kind == channel::Kind::kFail ? 1 : 0;
      report.line(kind, text);
      break;
    case channel::Kind::kNote:
      report.line(kind, text);
      break;
    case channel::Kind::kStop:
      run.stop = text;
      break;
    case channel::Kind::kGroup:
      run.groups.push_back(text);
      break;
    case channel::Kind::kDone:
      run.done = true;
      run.closing = text;
      break;
    default:
      report.line(channel::Kind::kFail,
                  "the worker's records: a record of no known kind: " + record);
    }
  }
  pending.erase(0, start);
}

Run superviseWorker(const std::string &path, Report &report) {
  Run run;
  Handles h;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  if (!CreatePipe(&h.records, &h.recordsEnd, &inherited, 1 << 16) ||
      !CreatePipe(&h.output, &h.outputEnd, &inherited, 0) ||
      !CreatePipe(&h.errors, &h.errorsEnd, &inherited, 0) ||
      (h.shared = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                     sizeof(channel::Shared), nullptr)) == nullptr ||
      (h.block = static_cast<channel::Shared *>(
           MapViewOfFile(h.shared, FILE_MAP_WRITE, 0, 0, sizeof(channel::Shared)))) == nullptr) {
    run.error = format("no channel for its records (error %lu)", GetLastError());
    return run;
  }
  SetHandleInformation(h.records, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(h.output, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(h.errors, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = thisProgram();
  wchar_t handles[64];
  std::swprintf(handles, 64, L" %llx %llx ",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h.recordsEnd)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h.shared)));
  std::wstring command =
      L"\"" + program + L"\" " + channel::kWorkerMode + handles + quoted(host::widen(path));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = h.outputEnd;
  startup.hStdError = h.errorsEnd;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  CloseHandle(h.recordsEnd);
  CloseHandle(h.outputEnd);
  CloseHandle(h.errorsEnd);
  h.recordsEnd = h.outputEnd = h.errorsEnd = nullptr;
  if (!started) {
    run.error = format("this program could not be started again (error %lu)", startError);
    run.startFailed = true;
    return run;
  }
  // Whatever the worker starts ends with it, and with this process.
  if ((h.job = CreateJobObjectW(nullptr, nullptr)) != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A crash of the worker ends it at once, with no system dialog that
    // would hold it.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(h.job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits) ||
        !AssignProcessToJobObject(h.job, process.hProcess)) {
      report.note(format("the worker process is not in a job of its own (error %lu): what it "
                         "starts may outlive it",
                         GetLastError()));
    }
  }
  // The worker starts in this process's floating-point settings, as it
  // would if it were this process: the checks judge the module in the
  // settings the checker was started with.
  std::string refused;
  if (!host::setStartSettings(process.hThread, g_startMxcsr, g_startX87, &refused)) {
    report.note("the worker process starts in the system's floating-point settings, not the "
                "checker's: " +
                refused);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  std::string pending;
  size_t received = 0;
  LONG seen = h.block->progress;
  ULONGLONG moved = GetTickCount64();
  bool closed = false;
  for (bool ended = false; !ended;) {
    ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    received += drain(h.records, pending, kMostRecordBytes);
    showRecords(pending, report, run);
    drain(h.output, run.output, 4096);
    drain(h.errors, run.errors, 4096);
    // Each step restarts the clock; once the closing record is in, the
    // worker has as long to end as a step has, and no step restarts it.
    if (!closed && (run.done || !run.stop.empty())) {
      closed = true;
      moved = GetTickCount64();
    } else if (!closed && h.block->progress != seen) {
      seen = h.block->progress;
      moved = GetTickCount64();
    }
    const bool late = !ended && GetTickCount64() - moved > kSilenceMs;
    if (late || received > kMostRecordBytes) {
      run.silent = late && !closed;
      run.lingered = late && closed;
      run.flooded = !late;
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      ended = true;
    }
  }
  drain(h.records, pending, kMostRecordBytes);
  showRecords(pending, report, run);
  drain(h.output, run.output, 4096);
  drain(h.errors, run.errors, 4096);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  run.where = channel::whereIn(*h.block);
  run.group = channel::groupIn(*h.block);
  run.began = h.block->progress != 0 || !pending.empty() || report.checks() != 0;
  return run;
}

// How a process ended, in words.
std::string howEnded(DWORD status) {
  switch (status) {
  case 0xC0000005:
    return "with an access violation (0xC0000005)";
  case 0xC00000FD:
    return "with a stack overflow (0xC00000FD)";
  case 0xC0000409:
    return "with a stack buffer overrun (0xC0000409)";
  default:
    return (status & 0xC0000000) == 0xC0000000 ? format("with exception 0x%08lX", status)
                                               : format("with status %lu", status);
  }
}

// The first line of what the worker printed, as far as it is shown.
std::string firstLine(const std::string &text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  return line.size() > 120 ? line.substr(0, 120) + "..." : line;
}

// What a worker that sent its closing record must also have done: run or
// skip every group of checks this program has, count as many checks and
// failures as were shown, and end at once with status 0.
void judgeClosing(Report &report, const Run &run) {
  Problems problems;
  std::vector<std::string> missing;
  std::string refused;
  for (const CheckGroup &group : groupsToRun(refused)) {
    if (std::find(run.groups.begin(), run.groups.end(), group.name) == run.groups.end()) {
      missing.push_back(group.name);
    }
  }
  if (!missing.empty()) {
    problems.push_back("it said it was done, but never began nor skipped " + join(missing, ", "));
  }
  if (run.closing != format("%d %d", run.checks, run.failures)) {
    problems.push_back(format("its closing record counts \"%s\" checks and failures, not the %d "
                              "and %d it sent",
                              run.closing.c_str(), run.checks, run.failures));
  }
  if (run.lingered) {
    problems.push_back(
        format("it had not ended %llu s after its last check and was ended", kSilenceMs / 1000));
  } else if (run.status != 0) {
    problems.push_back("it ended " + howEnded(run.status) + " after its last check");
  }
  report.check("the worker process ran every group of checks and ended as it should", problems);
}

} // namespace

int runSuite(const std::string &path, const std::string &title) {
  const fp::Settings start = fp::current();
  g_startMxcsr = start.mxcsr;
  g_startX87 = start.x87;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Lines as they come, so that a crash report follows what went before.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s\n", title.c_str());
  Report &report = check::report();
  // A start that failed, or never reached its channel, failed in the
  // system (under load, Wine now and then cannot start a process at all:
  // CreateProcess fails, or the process dies in its start-up), not in the
  // module, which it never loaded: it is made again, at most twice.
  Run run = superviseWorker(path, report);
  for (int again = 1; again <= 2 && (run.startFailed || (run.error.empty() && !run.began));
       ++again) {
    report.note(run.startFailed ? run.error + "; started again"
                                : format("the worker process ended with status %lu before it "
                                         "began; started again",
                                         run.status));
    Sleep(200);
    run = superviseWorker(path, report);
  }
  if (!run.error.empty()) {
    report.check("the checks run in a process of their own", {run.error});
    return stop(path + " was not checked: " + run.error);
  }
  const std::string where =
      run.where.empty() ? "the checks, outside any call of the module" : run.where;
  if (!run.output.empty()) {
    report.check("nothing is written to the host's standard output",
                 {"the module wrote \"" + firstLine(run.output) + "\""});
  }
  // What the worker's code wrote to its error output: the runtime's words
  // (an abort's, say) as well as anything the module wrote. (Wine's own
  // report of a crash goes to this process's error output.)
  if (!run.errors.empty()) {
    report.note("the worker's error output began \"" + firstLine(run.errors) + "\"");
  }
  if (run.silent) {
    report.check(where, {format("the worker process stopped moving for %llu s and was ended (a "
                                "host would hang)",
                                kSilenceMs / 1000)});
    return stop(path + " hung in " + where);
  }
  if (run.flooded) {
    report.check(where, {format("the worker process sent more than %u MB of records, far more "
                                "than any run, and was ended",
                                static_cast<unsigned>(kMostRecordBytes >> 20))});
    return stop(path + " flooded the checker's channel in " + where);
  }
  if (!run.stop.empty()) {
    return stop(run.stop);
  }
  if (!run.done) {
    report.check(where, {"the worker process that ran the checks ended " + howEnded(run.status) +
                         " before its last check" +
                         (run.group.empty() ? "" : ", in the checks of " + run.group)});
    return stop(path + " ended the checks in " + where);
  }
  judgeClosing(report, run);
  if (report.failures() != 0) {
    std::printf("VERDICT: FAIL - %d of %d checks failed for %s\n", report.failures(),
                report.checks(), path.c_str());
    return 1;
  }
  if (const std::string only = selectedGroup(); !only.empty()) {
    std::printf("VERDICT: PASS - the checks of %s hold for %s (no other group ran)\n", only.c_str(),
                path.c_str());
    return 0;
  }
  std::printf("VERDICT: PASS - %s is a sound %d-bit dblbridge.dll\n", path.c_str(), kBits);
  return 0;
}

int runWorkerIfAsked() {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return -1;
  }
  const bool worker = argc >= 2 && std::wcscmp(argv[1], channel::kWorkerMode) == 0;
  const bool asked = worker && argc == 5;
  HANDLE records = nullptr, shared = nullptr;
  std::wstring path;
  if (asked) {
    records = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(argv[2], nullptr, 16)));
    shared = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(argv[3], nullptr, 16)));
    path = argv[4];
  }
  LocalFree(argv);
  if (!asked) {
    // A worker's command line that lost its shape ends here, not in a
    // run of its own that would start a worker again.
    return worker ? 2 : -1;
  }
  if (!channel::open(records, shared)) {
    return 2;
  }
  return runChecks(host::narrow(path));
}

} // namespace check
