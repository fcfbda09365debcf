// What every export call left behind for the host, as the trampoline saw it
// over all the calls before: the x87 unit, the direction flag and, on x64,
// the registers the convention preserves; and how the procedure was called.
// The same, with ESP on 32-bit, for the calls of one group after it.
#include "calls.h"
#include "checked_call.h"
#include "checks.h"
#include "registry.h"

namespace check {

namespace {

// "in 3 of its 40 calls", or nothing when every call did it.
std::string ofCalls(int some, int all) {
  return some == all ? format("in all its %d calls", all)
                     : format("in %d of its %d calls", some, all);
}

// What the calls of `e` left for the host: the x87 unit and DF.
Problems leftProblems(const CallRecord &e) {
  Problems problems;
  if (e.x87Left != 0) {
    problems.push_back(format("it left a value on the x87 stack %s (tag word 0x%04X, %d of 8 "
                              "registers in use): a host's x87 arithmetic overflows the stack "
                              "and gives NaN",
                              ofCalls(e.x87Left, e.calls).c_str(), e.x87Tag,
                              host::x87RegistersInUse(e.x87Tag)));
  }
  if (e.x87Flagged != 0) {
    const bool pending = (e.x87Status & 0x80) != 0;
    problems.push_back(format(
        "it left the x87 status word 0x%04X (%s) %s: %s", e.x87Status,
        host::x87FlagNames(e.x87Status).c_str(), ofCalls(e.x87Flagged, e.calls).c_str(),
        pending ? "an x87 exception pending, which traps at the host's next x87 instruction"
                : "an x87 exception flag set, pending as soon as the host unmasks it (it then "
                  "traps at the host's next x87 instruction)"));
  }
  if (e.directionLeft != 0) {
    problems.push_back(format("it returned with the direction flag set %s: the host's string "
                              "copies then run backwards",
                              ofCalls(e.directionLeft, e.calls).c_str()));
  }
  return problems;
}

// How the calls of `e` called the procedure: DF, and RSP on x64.
Problems procedureProblems(const CallRecord &e) {
  Problems problems;
  if (e.procedureDirection != 0) {
    problems.push_back(format("it called the procedure with the direction flag set %s",
                              ofCalls(e.procedureDirection, e.procedureCalls).c_str()));
  }
  if (e.procedureMisaligned != 0) {
    problems.push_back(format("it called the procedure with RSP %d bytes past a multiple of 16 "
                              "at its first instruction %s, not 8: a procedure's aligned stack "
                              "stores fault",
                              e.procedureStackOffset,
                              ofCalls(e.procedureMisaligned, e.procedureCalls).c_str()));
  }
  return problems;
}

} // namespace

Problems keptProblems(const CallRecord &e, const char *whoExpects) {
  Problems problems;
#if defined(__i386__)
  if (e.espDelta < 0) {
    problems.push_back(format("it left %d bytes of arguments on the stack, as a routine of the C "
                              "calling convention does (VBA: error 49, Bad DLL calling convention)",
                              -e.espDelta));
  } else if (e.espDelta > 0) {
    problems.push_back(format("it took %d bytes too many off the stack (VBA: error 49, Bad DLL "
                              "calling convention)",
                              e.espDelta));
  }
#endif
  if (e.registersChanged != 0) {
    problems.push_back("it changed " + host::registerNames(e.registersChanged) + ", which " +
                       whoExpects + " expects kept");
  }
  return problems;
}

static bool checkCallState(Report &report) {
  const int failures = report.failures();
  for (const Export &e : exports()) {
    if (e.calls == 0) {
      continue; // missing: already counted where it was needed
    }
    report.check(format("%s leaves the x87 unit empty with no exception flag set, and the "
                        "direction flag clear, in its %d calls",
                        e.name, e.calls),
                 leftProblems(e));
  }

  for (const Which which : {kWrite, kRead}) {
    const Export &e = exports()[which];
    if (e.procedureCalls == 0) {
      continue;
    }
    report.check(format("%s calls the procedure with the direction flag clear%s, in its %d "
                        "calls of it",
                        e.name, kBits == 64 ? " and RSP 8 past a multiple of 16" : "",
                        e.procedureCalls),
                 procedureProblems(e));
  }
  return report.failures() == failures;
}

Problems callProblems(const std::string &group, int &calls) {
  const std::array<CallRecord, 4> records = callsSinceMark();
  calls = 0;
  Problems problems;
  for (size_t i = 0; i < records.size(); ++i) {
    const CallRecord &e = records[i];
    calls += e.calls;
    Problems found = keptProblems(e, kBits == 64 ? "its caller" : "VBA");
    for (Problems more : {leftProblems(e), procedureProblems(e)}) {
      found.insert(found.end(), more.begin(), more.end());
    }
    for (const std::string &problem : found) {
      problems.push_back(
          format("%s's calls in the checks of %s: ", exports()[i].name, group.c_str()) + problem);
    }
  }
  return problems;
}

bool judgeGroupCalls(Report &report, const std::string &group) {
  int all = 0;
  const Problems problems = callProblems(group, all);
  if (all == 0) {
    return true;
  }
  report.check(format("the %d calls in the checks of %s kept the convention: %s, the x87 unit "
                      "empty with no flag set, DF clear, the procedure called with DF clear%s",
                      all, group.c_str(),
                      kBits == 64 ? "RBX RBP RSI RDI R12-R15 XMM6-XMM15 kept"
                                  : "8 bytes of arguments removed, EBX ESI EDI EBP kept",
                      kBits == 64 ? " and RSP 8 past a multiple of 16" : ""),
               problems);
  return problems.empty();
}

#if defined(_WIN64)
static bool checkPreservedRegisters(Report &report) {
  const int failures = report.failures();
  for (const Export &e : exports()) {
    if (e.calls == 0) {
      continue;
    }
    report.check(format("%s keeps the registers the Windows x64 convention preserves in its %d "
                        "calls: RBX RBP RSI RDI R12-R15 XMM6-XMM15",
                        e.name, e.calls),
                 keptProblems(e, "its caller"));
  }
  return report.failures() == failures;
}
#endif

namespace {

// True when every call so far kept the convention (32-bit: ESP and
// EBX ESI EDI EBP, as the stack balance reported them).
bool balanced() {
#if defined(__i386__)
  for (const Export &e : exports()) {
    if (e.espDelta != 0 || e.registersChanged != 0) {
      return false;
    }
  }
#endif
  return true;
}

// Also what a crash of the module leaves to explain: what the calls before
// it left for the host. It judges every call before it; the runner judges
// the calls of each group after it.
const Registered kGroup{{.name = "what every call left for the host",
                         .needs = kLoaded | kSoundHeap,
                         .takes = kSoundCalls,
                         .run =
                             [](const Scope &s) {
                               bool kept = checkCallState(s.report) && balanced();
#if defined(_WIN64)
                               kept = checkPreservedRegisters(s.report) && kept;
#endif
                               return kept ? Found::kNothing : Found::kCallsBroken;
                             },
                         .explainsCrash = true,
                         .judgesCalls = true}};

} // namespace

} // namespace check
