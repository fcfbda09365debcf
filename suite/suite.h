// The module's conformance suite: every check of what a host relies on,
// from the file's headers to threads, the floating-point settings and the
// calling convention. The checker runs it with a report and a verdict; the
// Windows tests run it under Wine on the build's module and on each faulty
// module of tests/faults/.
#pragma once

#include "report.h"

#include <string>

namespace check {

// Checks the module at `path` (a full path): prints `title`, one line per
// check and the verdict last. The checks run in a worker process, this
// program started again, which alone loads the module; this process only
// judges what it reports and how it ends. Returns the exit status: 0 when
// the worker ran every check and every one passed, 1 otherwise.
int runSuite(const std::string &path, const std::string &title);

// Called first thing in main, after runFreshProcessIfAsked: when this
// process was started as the worker, runs the checks and returns its exit
// status; otherwise returns -1.
int runWorkerIfAsked();

// The worker's run: every check, each line sent to the checker that
// started it, the closing record last. 0 when it got to the end.
int runChecks(const std::string &path);

} // namespace check
