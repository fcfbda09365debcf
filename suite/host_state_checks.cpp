// The host's floating-point state around the module's LoadLibrary and
// FreeLibrary: its entry routine runs on the host's thread there, and
// whatever it leaves in MXCSR or the x87 unit stays with the host. After a
// change has been reported the host's state is put back, so that the checks
// after judge the calls alone.
#include "checks.h"
#include "fp_state.h"

namespace check {

namespace {

const char *const kKept = " keeps the host's floating-point state: MXCSR, its sticky flags, and "
                          "the x87 control, status and tag words";

void judge(Report &report, const std::string &touch, const FpState &before) {
  const FpState after = FpState::now();
  report.check(touch + kKept, changes(touch, before, after));
  before.restore();
}

} // namespace

void checkLoadState(Report &report, const FpState &beforeLoad) {
  judge(report, "LoadLibrary", beforeLoad);
}

void checkFreeState(Report &report, std::unique_ptr<host::Module> &module) {
  const FpState before = FpState::now();
  {
    const InModule in("FreeLibrary (the module's entry routine)");
    module.reset();
  }
  judge(report, "FreeLibrary", before);
}

} // namespace check
