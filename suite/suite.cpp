// The worker's run: the order of the groups, then the file judged before
// anything loads it, then the module loaded and every registered group of
// checks run in order, then, with the module freed, the groups that need
// its first image gone.
#include "suite.h"

#include "calls.h"
#include "channel.h"
#include "checks.h"
#include "fp_state.h"
#include "module_file.h"
#include "registry.h"
#include "temp_copy.h"
#include "wide_path.h"

#include <windows.h>

#include <memory>

namespace check {

int runChecks(const std::string &path) {
  // A broken module is reported here, not in a system dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  reportCrashes(path);

  Report &report = check::report();
  // The order of the groups, from what each declares, before anything of
  // the module runs.
  std::string refused;
  std::vector<CheckGroup> loaded = groupsToRun(refused);
  if (!refused.empty()) {
    return stop("the checks were not run: " + refused);
  }
  std::vector<CheckGroup> freed;
  std::erase_if(loaded, [&](const CheckGroup &g) {
    if ((g.needs & kFreed) != 0) {
      freed.push_back(g);
    }
    return (g.needs & kFreed) != 0;
  });
  if (const std::string only = selectedGroup(); !only.empty()) {
    report.note("only the checks of " + only + " run (--only): this is no verdict on the module");
  }
  // The settings this process started with, before any code of the module ran.
  recordStartState();
  // Held from here to the end of the run, so that what is loaded is what
  // the checks read.
  const ModuleFile file(path);
  if (const std::string why = checkFile(report, file); !why.empty()) {
    return stop(why);
  }
  TempCopy copy(file);
  uintptr_t base = 0;
  unsigned have = kSoundHeap | kSoundCalls;
  {
    std::unique_ptr<host::Module> module;
    const FpState beforeLoad = FpState::now();
    {
      const InModule in("LoadLibrary (the module's entry routine)");
      module = std::make_unique<host::Module>(path);
    }
    if (!module->loaded()) {
      report.check("LoadLibrary loads it", {module->error()});
      return stop(path + " does not load: " + module->error() + loadErrorHint(module->errorCode()) +
                  " (VBA: error 48, Error in loading DLL)");
    }
    report.check("LoadLibrary loads it", {});
    checkLoadState(report, beforeLoad);
    base = reinterpret_cast<uintptr_t>(GetModuleHandleW(host::widen(path).c_str()));
    resolveExports(*module);
    have = runGroups({report, module.get(), file, copy, base}, have | kLoaded, loaded);
    checkFreeState(report, module);
  }
  runGroups({report, nullptr, file, copy, base}, (have & ~kLoaded) | kFreed, freed);
  if (!copy.remove()) {
    report.note("the copy in the temporary folder could not be removed: " + copy.path());
  }
  channel::send(channel::Kind::kDone, format("%d %d", report.checks(), report.failures()));
  return 0;
}

} // namespace check
