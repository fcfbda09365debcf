// The checks, in the order main runs them; each prints its lines into the
// report. The exports must have been resolved (resolveExports) first.
#pragma once

#include "module.h"
#include "report.h"

#include <string>

namespace check {

// The file's headers, sections and tables: the reason, in words, when no module of this
// checker's bitness can be loaded from it; empty when one can.
std::string checkFile(Report &report, const std::string &path);
// What a LoadLibrary error means for a module whose headers looked right.
std::string loadErrorHint(const std::string &error);

// The tables of the loaded image: exports, imports, flags, relocations,
// resources.
void checkTables(Report &report, const host::Module &module, const std::string &path);

// Where Windows placed the module (at `base`, freed since), and a second
// copy of it, named otherwise, at `copy` (loaded, used and freed again)
// while the range at its preferred base is reserved.
void checkPlacement(Report &report, const std::string &path, uintptr_t base,
                    const std::string &copy, const std::string &copyError);

// The four operations' results, from the caller's arrays and through the
// procedure, and negative counts.
void checkOperations(Report &report);
// trigger_readVBA called from inside trigger_writeVBA's procedure.
void checkReentrancy(Report &report);

// Every operation in each floating-point setting that a host may have.
void checkHostSettings(Report &report);

#if defined(__i386__)
// Each export with the stack at each 4-byte offset, and callback counts
// whose buffer would take more bytes than 32 bits can count.
void checkStackOffsets(Report &report);
void checkLargeCounts(Report &report);
// What the trampoline saw in all the calls before.
void checkStackBalance(Report &report);
#endif

// Threads calling the module at once; the copy at `copy` loaded and freed
// again and again while threads start and end.
void checkThreads(Report &report, const host::Module &module, const std::string &copy);

} // namespace check
