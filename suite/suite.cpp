#include "suite.h"

#include "calls.h"
#include "checks.h"
#include "temp_copy.h"
#include "wide_path.h"

#include <windows.h>

#include <cstdio>
#include <memory>

namespace check {

namespace {

// Which of the reports on the calls before have been made.
#if defined(__i386__)
bool g_balanceReported = false;
#endif
bool g_callStateReported = false;

// A module that breaks the calling convention may crash the checker (a
// procedure of the checker's own run with DF set, say); what the calls
// before the crash showed tells why.
void explainCrash() {
#if defined(__i386__)
  if (!g_balanceReported) {
    checkStackBalance(report());
  }
#endif
  if (!g_callStateReported) {
    checkCallState(report());
#if defined(_WIN64)
    checkPreservedRegisters(report());
#endif
  }
}

// True when every call so far kept the convention (32-bit: ESP and
// EBX ESI EDI EBP).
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

// Every check of a module that loaded but the second copy's placement;
// false when the module is not to be called again.
bool checkLoaded(Report &report, const host::Module &module, const std::string &path,
                 const TempCopy &copy) {
  resolveExports(module);
  onCrash(explainCrash);
  checkTables(report, module, path);
  if (!checkHeap(report)) {
    return false;
  }
  checkPointers(report);
  checkOperations(report);
  checkSums(report);
  checkCounts(report);
  checkFailedAllocations(report);
  checkCountOctaves(report);
  // Its arrays have few sentinels: after the counts, which have many.
  checkCaseTable(report, module);
  checkReentrancy(report);
  checkCallTimes(report);
  checkStackUse(report);
#if defined(_WIN64)
  checkHomeSpace(report);
#endif
#if defined(__i386__)
  checkStackOffsets(report);
  checkLargeCounts(report);
  checkStackBalance(report);
  g_balanceReported = true;
#endif
  checkHostSettings(report);
  bool kept = checkCallState(report) && balanced();
#if defined(_WIN64)
  kept = checkPreservedRegisters(report) && kept;
#endif
  g_callStateReported = true;
  onCrash(nullptr);
  if (kept) {
    checkCallSettings(report);
    checkThreads(report, module, copy.path());
  } else {
    // Their calls go to the module as a host makes them, without the
    // trampoline that keeps the checker's own registers, flags and x87 unit.
    report.note("the threads, the second copy and the settings of threads of their own are not "
                "tried: the module's calls, as found above, would disturb the checker itself");
  }
  checkFreshProcess(report);
#if defined(_WIN64)
  checkUnwinding(report);
#endif
  return kept;
}

} // namespace

int runSuite(const std::string &path, const std::string &title) {
  // A broken module is reported here, not in a system dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  reportCrashes(path);
  // Lines as they come, so that a crash report follows what went before.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s\n", title.c_str());

  Report &report = check::report();
  if (const std::string why = checkFile(report, path); !why.empty()) {
    return stop(why);
  }
  TempCopy copy(path);
  uintptr_t base = 0;
  bool callable = false;
  {
    std::unique_ptr<host::Module> module;
    {
      const InModule in("LoadLibrary (the module's entry routine)");
      module = std::make_unique<host::Module>(path);
    }
    if (!module->loaded()) {
      report.check("LoadLibrary loads it", {module->error()});
      return stop(path + " does not load: " + module->error() + loadErrorHint(module->error()) +
                  " (VBA: error 48, Error in loading DLL)");
    }
    report.check("LoadLibrary loads it", {});
    base = reinterpret_cast<uintptr_t>(GetModuleHandleW(host::widen(path).c_str()));
    callable = checkLoaded(report, *module, path, copy);
  }
  // With the first image gone, the copy cannot lean on it.
  if (callable) {
    checkPlacement(report, path, base, copy.path(), copy.error());
  }
  if (!copy.remove()) {
    report.note("the copy in the temporary folder could not be removed: " + copy.path());
  }

  if (report.failures() != 0) {
    std::printf("VERDICT: FAIL - %d of %d checks failed for %s\n", report.failures(),
                report.checks(), path.c_str());
    return 1;
  }
  std::printf("VERDICT: PASS - %s is a sound %d-bit dblbridge.dll\n", path.c_str(), kBits);
  return 0;
}

} // namespace check
