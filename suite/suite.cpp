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

#if defined(__i386__)
// A module of the wrong calling convention may crash the checker; what the
// calls before the crash showed tells why.
void explainCrash() { checkStackBalance(report()); }
#endif

// Every check of a module that loaded but the second copy's placement.
void checkLoaded(Report &report, const host::Module &module, const std::string &path,
                 const TempCopy &copy) {
  resolveExports(module);
  checkTables(report, module, path);
  checkOperations(report);
  checkReentrancy(report);
#if defined(__i386__)
  onCrash(explainCrash);
  checkStackOffsets(report);
  checkLargeCounts(report);
  checkStackBalance(report);
  onCrash(nullptr);
#endif
  checkHostSettings(report);
  checkThreads(report, module, copy.path());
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
    checkLoaded(report, *module, path, copy);
  }
  // With the first image gone, the copy cannot lean on it.
  checkPlacement(report, path, base, copy.path(), copy.error());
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
