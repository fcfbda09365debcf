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
// check and the verdict last. Returns the exit status: 0 when every check passed, 1
// otherwise. A crash of the module ends the process with status 1 after
// its FAIL line and verdict.
int runSuite(const std::string &path, const std::string &title);

} // namespace check
