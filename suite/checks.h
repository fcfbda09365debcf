// The checks of the suite that more than one file calls: checkFile before
// anything loads the module, and the checks around its load and free that
// the worker's run makes itself; the runner's judgement of each group's
// calls. The groups' own checks live in the files that register them
// (registry.h). Each prints its lines into the report.
#pragma once

#include "fp_state.h"
#include "module.h"
#include "module_file.h"
#include "report.h"

#include <memory>
#include <string>

namespace check {

// The file's headers, sections and tables: the reason, in words, when no module of this
// checker's bitness can be loaded from it; empty when one can.
std::string checkFile(Report &report, const ModuleFile &file);
// What a LoadLibrary error (host::Module::errorCode) means for a module
// whose headers looked right.
std::string loadErrorHint(unsigned long code);

// What LoadLibrary left of the host's floating-point state taken just
// before it (`beforeLoad`); and FreeLibrary of `module`, which it does, and
// what that left. Either puts the host's state back after.
void checkLoadState(Report &report, const FpState &beforeLoad);
void checkFreeState(Report &report, std::unique_ptr<host::Module> &module);

// What the calls since the runner's mark (markCalls), those of the group
// `group`, left for the host: ESP and the preserved registers, the x87
// unit, DF, and how the procedure was called. One check, when it made
// calls; true when they kept it all.
bool judgeGroupCalls(Report &report, const std::string &group);
// The same words for what the calls since the mark left, without a check
// of their own; `calls` is how many there were.
Problems callProblems(const std::string &group, int &calls);

struct CallRecord;
// The registers the calls of `e` changed that the convention preserves,
// and on 32-bit ESP as they left it; `whoExpects` ends the words.
Problems keptProblems(const CallRecord &e, const char *whoExpects);

} // namespace check
