// The checker's side of a run: it starts the worker that runs the checks,
// shows the lines that the worker sends, watches how the worker ends and
// gives the verdict. A worker that ends, is ended or stops moving before
// its closing record is a FAIL that names the call it was in; whatever the
// module prints, or however it ends the worker, the verdict is this
// process's own.
#include "channel.h"
#include "child_process.h"
#include "fp_settings.h"
#include "registry.h"
#include "suite.h"
#include "time_limits.h"
#include "wide_path.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace check {

namespace {

// Far more than any run's records (a few tens of kilobytes).
constexpr size_t kMostRecordBytes = size_t{64} << 20;

// This process's settings as it started, read before anything else.
uint32_t g_startMxcsr = 0x1f80;
uint16_t g_startX87 = 0x027f;

// What the worker said, record by record, and how it ended.
struct Run {
  ChildRun child;                  // how it ended, and what else it printed
  std::string stop;                // the reason it stopped early, from its record
  bool done = false;               // its closing record came
  std::string where;               // where it stood when it ended
  std::string group;               // and in which group of checks
  std::string closing;             // the closing record's text: its own counts
  int checks = 0, failures = 0;    // the check lines it sent, and the failing ones
  std::vector<std::string> groups; // the groups it began or skipped, in order
};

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
  ChildStart start;
  start.mode = channel::kWorkerMode;
  start.name = "worker";
  start.arguments = {host::widen(path)};
  start.linesApart = true;
  start.sharedBytes = sizeof(channel::Shared);
  start.progressOffset = offsetof(channel::Shared, progress);
  start.errorsApart = true;
  // The worker starts in this process's floating-point settings, as it
  // would if it were this process: the checks judge the module in the
  // settings the checker was started with.
  start.withSettings = true;
  start.mxcsr = g_startMxcsr;
  start.x87 = g_startX87;
  start.mostLineBytes = kMostRecordBytes;
  start.quiet = limits::kWorkerSilence;
  start.toEnd = limits::kWorkerEnd;
  start.onLines = [&](std::string &pending) { showRecords(pending, report, run); };
  start.closed = [&] { return run.done || !run.stop.empty(); };
  start.began = [&](const ChildRun &child) {
    return (child.shared != nullptr &&
            static_cast<const channel::Shared *>(child.shared)->progress != 0) ||
           !child.pending.empty() || report.checks() != 0;
  };
  start.note = [&](const std::string &text) { report.note(text); };
  start.startingAgain = [&](const ChildRun &child) {
    report.note(child.ending == Ending::kNeverStarted
                    ? format("this program could not be started again (error %lu); started again",
                             child.failure)
                    : format("the worker process ended with status %lu before it began; started "
                             "again",
                             child.status));
    run = Run();
  };
  run.child = runChild(start);
  if (run.child.shared != nullptr) {
    const auto &block = *static_cast<const channel::Shared *>(run.child.shared);
    run.where = channel::whereIn(block);
    run.group = channel::groupIn(block);
  }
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
  if (run.child.ending == Ending::kLingered) {
    problems.push_back("it had not ended " + limits::kWorkerEnd.seconds() +
                       " after its last check and was ended");
  } else if (run.child.status != 0) {
    problems.push_back("it ended " + howEnded(run.child.status) + " after its last check");
  }
  report.check("the worker process ran every group of checks and ended as it should", problems);
}

} // namespace

int runSuite(const std::string &path, const std::string &title) {
  // A test-only setting: a value that does not parse stops the run before
  // anything, never a run with other waits than asked.
  if (const std::string problem = timeScaleProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  const fp::Settings start = fp::current();
  g_startMxcsr = start.mxcsr;
  g_startX87 = start.x87;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Lines as they come, so that a crash report follows what went before.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s\n", title.c_str());
  Report &report = check::report();
  const Run run = superviseWorker(path, report);
  const ChildRun &child = run.child;
  if (child.ending == Ending::kNeverStarted) {
    const std::string error =
        child.pipesFailed
            ? format("no channel for its records (error %lu)", child.failure)
            : format("this program could not be started again (error %lu)", child.failure);
    report.check("the checks run in a process of their own", {error});
    return stop(path + " was not checked: " + error);
  }
  const std::string where =
      run.where.empty() ? "the checks, outside any call of the module" : run.where;
  if (!child.output.empty()) {
    report.check("nothing is written to the host's standard output",
                 {"the module wrote \"" + firstLine(child.output) + "\""});
  }
  // What the worker's code wrote to its error output: the runtime's words
  // (an abort's, say) as well as anything the module wrote. (Wine's own
  // report of a crash goes to this process's error output.)
  if (!child.errors.empty()) {
    report.note("the worker's error output began \"" + firstLine(child.errors) + "\"");
  }
  switch (child.ending) {
  case Ending::kNeverStarted:
    break;
  case Ending::kSilent:
    report.check(where, {"the worker process stopped moving for " +
                         limits::kWorkerSilence.seconds() + " and was ended (a host would hang)"});
    return stop(path + " hung in " + where);
  case Ending::kFlooded:
    report.check(where, {format("the worker process sent more than %u MB of records, far more "
                                "than any run, and was ended",
                                static_cast<unsigned>(kMostRecordBytes >> 20))});
    return stop(path + " flooded the checker's channel in " + where);
  case Ending::kEnded:
    report.check(where, {"the worker process that ran the checks ended " + howEnded(child.status) +
                         " before its last check" +
                         (run.group.empty() ? "" : ", in the checks of " + run.group)});
    return stop(path + " ended the checks in " + where);
  case Ending::kClosed:
  case Ending::kLingered:
    // It said why it stopped (its own watchdog, its crash report), or that
    // it was done.
    if (!run.stop.empty()) {
      return stop(run.stop);
    }
    break;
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
  // The record pipe's handle, the shared block's (both in hex) and the
  // module's path.
  std::vector<std::wstring> arguments;
  switch (askedFor(channel::kWorkerMode, 3, arguments)) {
  case Asked::kNo:
    return -1;
  case Asked::kMalformed:
    // A worker's command line that lost its shape ends here, not in a
    // run of its own that would start a worker again.
    return 2;
  case Asked::kYes:
    break;
  }
  const auto handle = [](const std::wstring &text) {
    return reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::wcstoull(text.c_str(), nullptr, 16)));
  };
  if (!channel::open(handle(arguments[0]), handle(arguments[1]))) {
    return 2;
  }
  return runChecks(host::narrow(arguments[2]));
}

} // namespace check
