// The registry of the suite's checks. Each group of checks registers
// itself where it is written, with its name, its class, what it needs and
// where in the run it goes; one runner names the group that runs (for the
// report of a worker that ends in it), walks them in that order, skips with
// a note a group whose needs a group before it took away, gives the thread
// its floating-point state back after each group, and, when the
// module crashes the run, first runs the groups that explain a crash from
// what the calls before it showed.
#pragma once

#include "module.h"
#include "report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace check {

class ModuleFile;
class TempCopy;

// What a group needs of the run.
enum Need : unsigned {
  kLoaded = 1,     // the module loaded, its exports resolved
  kSoundHeap = 2,  // no block freed twice so far: another call cannot corrupt the heap
  kSoundCalls = 4, // every call so far kept the convention: calls without the
                   // trampoline cannot disturb the checker itself
  kFreed = 8,      // the module freed again (the first image gone)
};

// What a group found that takes a need away from the groups after it.
enum class Found { kNothing, kHeapBroken, kCallsBroken };

// What a group works on.
struct Scope {
  Report &report;
  const host::Module *module; // null once freed
  const ModuleFile &file;     // the file, held, as read before the load
  TempCopy &copy;
  uintptr_t base; // where the first image was loaded
};

struct CheckGroup {
  const char *name;                 // what the checks are of, as the report names them
  int rank;                         // place in the run, lowest first
  unsigned needs;                   // Need bits
  Found (*run)(const Scope &scope); // or, for a group that only reports:
  void (*report)(Report &report) = nullptr;
  // Also run, if it has not run yet, when the module crashes the run:
  // it reports what the calls before the crash showed.
  bool explainsCrash = false;

  Found operator()(const Scope &scope) const;
};

// Adds a group to the registry; made by a static object in the group's file.
class Registered {
public:
  explicit Registered(const CheckGroup &group);
  // A group that only reports: its checks find nothing that takes a need
  // away from the groups after it.
  Registered(const char *name, int rank, unsigned needs, void (*check)(Report &report),
             bool explainsCrash = false);
};

// The registered groups in the order of their ranks.
std::vector<CheckGroup> registeredGroups();

// Runs every group that needs what is there in `have` and whose rank lies
// in [from, to); takes needs away as groups find faults, and notes the
// groups it skips. Returns what is left of `have`.
unsigned runGroups(const Scope &scope, unsigned have, int from, int to);

// The ranks that split the run: the groups that need the module freed come
// after kFreedRank.
inline constexpr int kFreedRank = 1000;

} // namespace check
