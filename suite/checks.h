// The checks of the suite: checkFile before anything loads the module,
// and the bodies of the groups that each file registers with its place in
// the run (registry.h). Each prints its lines into the report. The exports
// must have been resolved (resolveExports) before any group runs.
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

// The tables of the loaded image: exports, imports, flags, relocations,
// resources.
void checkTables(Report &report, const host::Module &module, const ModuleFile &file);

// Where Windows placed the module (at `base`, freed since), and a second
// copy of it, named otherwise, at `copy` (loaded, used and freed again)
// while the range at its preferred base is reserved.
void checkPlacement(Report &report, const ModuleFile &file, uintptr_t base, const std::string &copy,
                    const std::string &copyError);

// Each operation's calls of the runtime, seen through the module's import
// table, and buffers that a procedure wrote over followed by another call.
// Runs before any other check calls an operation, so that a block freed
// twice is seen here before it can harm the heap; false when the module
// did free one twice (or one not its own), so that no other check may call
// it and corrupt the heap.
bool checkHeap(Report &report);
// Many calls of each operation, on arrays that any sound call handles: the
// process's committed private memory after them, whatever route the module
// took to the heap.
void checkCallMemory(Report &report);
// Null procedures and null arrays, arrays that end at a no-access page,
// read-only and bit-exact sources, arrays 8 bytes past a multiple of 16 and
// a source larger than a stack.
void checkPointers(Report &report);

// The four operations' results, from the caller's arrays and through the
// procedure, and negative counts.
void checkOperations(Report &report);
// The table of cases through all four operations, against the reference
// model.
void checkCaseTable(Report &report, const host::Module &module);
// Sums in index order only, truncated toward zero.
void checkSums(Report &report);
// Every class of count for every operation, with sentinels past the end.
void checkCounts(Report &report);
// Every operation with calloc refusing every block.
void checkFailedAllocations(Report &report);
// Counts at every octave, 2^k - 1, 2^k, 2^k + 1, in host settings of their
// own.
void checkCountOctaves(Report &report);
// Time per element against a plain loop, and the stack a call needs.
void checkCallTimes(Report &report);
void checkStackUse(Report &report);
// trigger_readVBA called from inside trigger_writeVBA's procedure.
void checkReentrancy(Report &report);

// Every operation in each floating-point setting that a host may have.
void checkHostSettings(Report &report);
// Settings that belong to one call and one thread: counts of 0 and less, a
// procedure that changes them, two threads with settings of their own.
void checkCallSettings(Report &report);
// A process of its own: its first calls with the host rounding up, and its
// exit without FreeLibrary within a time limit.
void checkFreshProcess(Report &report);

#if defined(__i386__)
// Each export with the stack at each 4-byte offset, and callback counts
// whose buffer would take more bytes than 32 bits can count.
void checkStackOffsets(Report &report);
void checkLargeCounts(Report &report);
// What the trampoline saw in all the calls before.
void checkStackBalance(Report &report);
#endif

// What every export call before left for the host: the x87 unit, DF, and
// how the procedure was called (DF, and RSP on x64). True when all holds.
bool checkCallState(Report &report);
// The same, with ESP and the preserved registers, for the calls since the
// runner's mark (markCalls), those of the group `group`: one check, when
// it made calls. True when they kept it all.
bool judgeGroupCalls(Report &report, const std::string &group);
#if defined(_WIN64)
// RBX RBP RSI RDI R12-R15 XMM6-XMM15 kept by every call before; true when
// they were.
bool checkPreservedRegisters(Report &report);
// The procedure's 32 bytes of home space, written by the procedure.
void checkHomeSpace(Report &report);
// Unwind information between the procedure and the exports, and an
// exception thrown by the procedure caught above the module. Last of all:
// the module's buffers of those calls are never freed.
void checkUnwinding(Report &report);
#endif

// Threads calling the module at once; the copy at `copy` loaded and freed
// again and again while threads start and end.
void checkThreads(Report &report, const host::Module &module, const std::string &copy);

} // namespace check
