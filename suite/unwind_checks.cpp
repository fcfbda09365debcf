// x64: an exception raised in the procedure reaches the host's handler
// through the module, which needs unwind information for every routine of
// the module that stands between the procedure and the export.
#include "calls.h"
#include "checked_call.h"
#include "checks.h"
#include "expected.h"
#include "loaded_image.h"
#include "registry.h"

#include <windows.h>

namespace check {

namespace {

std::string inModule(HMODULE module, uintptr_t address) {
  const auto base = reinterpret_cast<uintptr_t>(module);
  return format("dblbridge.dll+0x%llX", static_cast<unsigned long long>(address - base));
}

// The module's frames between the export and the procedure, looked up from
// inside the procedure: none may lack unwind information. True when an
// exception can be tried through them.
bool lookUpFrames(HMODULE module, Which which, Problems &problems, Problems &registers) {
  resetLog({}, 42);
  procedureLog().walk = true;
  procedureLog().module = module;
  trigger(which, 4);
  const ProcedureLog &log = procedureLog();
  const char *name = exports()[which].name;
  if (log.calls != 1) {
    problems.push_back(format("%s called the procedure %d times", name, log.calls));
    return false;
  }
  if (log.noUnwindAt != 0) {
    problems.push_back(format("the module's routine at %s, between %s and the procedure, has no "
                              "unwind information (RtlLookupFunctionEntry finds none): an "
                              "exception raised in the procedure cannot pass it and never "
                              "reaches the host's handler",
                              inModule(module, log.noUnwindAt).c_str(), name));
    return false;
  }
  if (!log.unwoundChecked) {
    registers.push_back(format("the unwind from the procedure through %s did not come back to "
                               "the caller's frame",
                               name));
  } else if (log.unwoundChanged != 0) {
    registers.push_back(format("unwound from the procedure through %s by the module's unwind "
                               "information, the caller's %s come back with other values than "
                               "it held at the call: after an exception caught above the module, "
                               "a host's variables kept there are wrong",
                               name, host::registerNames(log.unwoundChanged).c_str()));
  }
  if (log.lostAt != 0 && log.moduleFrames.empty()) {
    problems.push_back(format("the procedure's callers could not be walked back to the module "
                              "(no unwind information at 0x%llX)",
                              static_cast<unsigned long long>(log.lostAt)));
    return false;
  }
  return true;
}

// An exception thrown by the procedure comes back to the caller of the
// export, and the module works on after it.
void raiseThrough(Which which, Problems &problems) {
  const char *name = exports()[which].name;
  resetLog({}, 1234);
  procedureLog().raise = true;
  try {
    const InModule in(format("%s, its procedure throwing a C++ exception", name));
    trigger(which, 4);
    problems.push_back(format("%s returned although its procedure threw", name));
  } catch (const ProcedureException &caught) {
    if (caught.token != 1234) {
      problems.push_back(format("through %s the host caught another exception", name));
    }
  }
  resetLog({}, 42);
  if (trigger(kWrite, 4) != 42 || !sameBits(procedureLog().seen, reciprocals(4))) {
    problems.push_back(format("after the exception through %s, trigger_writeVBA(procedure, 4) "
                              "no longer gives 1, 0.5, 1/3, 0.25 and 42",
                              name));
  }
}

} // namespace

static void checkUnwinding(Report &report) {
  Problems lookups;
  Problems registers;
  bool raisable[2] = {false, false};
  size_t frames = 0;
  const Which triggers[] = {kWrite, kRead};
  for (int t = 0; t < 2; ++t) {
    if (present(lookups, triggers[t])) {
      raisable[t] = lookUpFrames(moduleHolding(exports()[triggers[t]].address), triggers[t],
                                 lookups, registers);
      frames += procedureLog().moduleFrames.size();
    }
  }
  report.check(format("unwind information for every routine of the module between the procedure "
                      "and trigger_writeVBA or trigger_readVBA (%zu frames looked up)",
                      frames),
               lookups);
  report.check("an exception raised in the procedure, unwound through trigger_writeVBA and "
               "trigger_readVBA by the module's unwind information, finds the caller's RBX RBP "
               "RSI RDI R12-R15 XMM6-XMM15 with the values they held at the call",
               registers);

  // Run last: the module is built without exception handling of its own, so
  // the unwind frees no buffer and runs none of its code (a host sees its
  // exception, its own floating-point settings as the procedure left them,
  // and 32 bytes of heap lost per throw).
  Problems raised;
  for (int t = 0; t < 2; ++t) {
    if (!present(raised, triggers[t])) {
      continue;
    }
    if (!raisable[t]) {
      raised.push_back(format("not tried through %s, which has a routine without unwind "
                              "information: the process would end",
                              exports()[triggers[t]].name));
      continue;
    }
    raiseThrough(triggers[t], raised);
  }
  report.check("a C++ exception thrown by the procedure (raised as a Windows exception and "
               "unwound by the unwind tables) reaches the host's handler through trigger_writeVBA "
               "and trigger_readVBA, and the module works on after it",
               raised);
}

// The buffers of the calls that a procedure's exception leaves are never
// freed: after the groups that total the memory and the handles of calls.
const Registered kGroup{{.name = "unwinding",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the memory its calls keep", "the handles and threads it holds"},
                         .report = checkUnwinding}};

} // namespace check
