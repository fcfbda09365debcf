// The table of cases: a few hundred arrays of every kind of double (signs,
// subnormals, NaN, the infinities, sums at the edges of the 32-bit result,
// random mixtures) and counts of every kind, through all four operations,
// each result against the reference model.
#include "calls.h"
#include "case_runner.h"
#include "checks.h"
#include "registry.h"

namespace check {

namespace {

// The four operations as the table calls them, each through callExport:
// on the trampoline that checks the convention and cleans up after a
// module that breaks it, so that no call leaves the checker's own code a
// direction flag or x87 unit it does not expect.
int32_t DBLBRIDGE_CALL checkedReceive(const double *source, int32_t length) {
  return callExport(kReceive, word(source), length);
}
int32_t DBLBRIDGE_CALL checkedDeliver(double *target, int32_t limit) {
  return callExport(kDeliver, word(target), limit);
}
int32_t DBLBRIDGE_CALL checkedWrite(ArrayCallback proc, int32_t length) {
  return callExport(kWrite, word(proc), length);
}
int32_t DBLBRIDGE_CALL checkedRead(ArrayCallback proc, int32_t length) {
  return callExport(kRead, word(proc), length);
}

} // namespace

static void checkCaseTable(Report &report, const host::Module &module) {
  host::Exchange api;
  if (host::resolveExchange(module).complete()) {
    api = {checkedReceive, checkedDeliver, checkedWrite, checkedRead};
  }
  const std::vector<table::Case> cases = table::makeCases();
  Problems problems;
  if (!api.complete()) {
    problems.push_back("an export is missing, so the table was not run");
  } else {
    table::Checker checker;
    table::checkModel(checker);
    const InModule in("the table of cases");
    for (size_t i = 0; i < cases.size(); ++i) {
      const InModule inCase(format("case %u", static_cast<unsigned>(i)));
      table::runCase(api, cases[i], i, checker);
    }
    const std::vector<std::string> &mismatches = checker.mismatches();
    for (size_t i = 0; i < mismatches.size() && i < 3; ++i) {
      problems.push_back(mismatches[i]);
    }
    if (mismatches.size() > 3) {
      problems.push_back(format("and %u more", static_cast<unsigned>(mismatches.size() - 3)));
    }
  }
  report.check(
      format("the %u cases of the table through all four operations give the reference "
             "model's results, leave sources as they were and write nothing past the count",
             static_cast<unsigned>(cases.size())),
      problems);
}

const Registered kGroup{{.name = "the table of cases",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .run = [](const Scope &s) {
                           checkCaseTable(s.report, *s.module);
                           return Found::kNothing;
                         }}};

} // namespace check
