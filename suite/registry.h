// The registry of the suite's checks. Each group of checks registers
// itself where it is written, with its name, what it needs of the run,
// what its checks may take away from the groups after it, and the groups
// it must follow for a reason of its own. The runner orders the groups
// from those declarations alone (orderGroups) and refuses, before the
// module is loaded, declarations that no order satisfies. Then it names
// the group that runs (for the report of a worker that ends in it), skips
// with a note a group whose needs a group before it took away, gives the
// thread its floating-point state back after each group, judges what the
// calls of each group left for the host when it ends (unless a group later
// in the run judges every call before it), and, when the module crashes
// the run, first
// runs the groups that explain a crash from what the calls before it
// showed.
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
  kSoundCalls = 4, // every call judged so far kept the convention: calls without the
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
  const char *name;   // what the checks are of, as the report names them
  unsigned needs;     // Need bits: kLoaded or kFreed, and what else it needs
  unsigned takes = 0; // Need bits its checks may take away (kSoundHeap, kSoundCalls)
  // Groups it runs after for a reason of its own, by name. (Every group
  // that calls the module with arrays of its own runs after "the pointers",
  // whose guarded arrays name a module that reads past its count or
  // assumes its arrays aligned before another group's call crashes on it.)
  std::vector<std::string> after = {};
  Found (*run)(const Scope &scope) = nullptr; // or, for a group that only reports:
  void (*report)(Report &report) = nullptr;
  // Also run, if it has not run yet, when the module crashes the run:
  // it reports what the calls before the crash showed.
  bool explainsCrash = false;
  // It judges what every call before it left for the host: the runner
  // judges the calls of a group itself only when no such group follows it.
  bool judgesCalls = false;

  Found operator()(const Scope &scope) const;
};

// Adds a group to the registry; made by a static object in the group's file.
class Registered {
public:
  explicit Registered(const CheckGroup &group);
};

// The order of `groups` that their declarations give, or the reason that
// none holds (in `refused`, the result then empty). A group runs after
// every group it names in `after`, after every group that may take away a
// need of its own, and, when it needs kFreed, after every group that
// needs kLoaded; among the groups that may run next, the one whose name
// comes first (byte order) runs first. Refused: a name that is not
// unique, an `after` that names no group, a group that needs both or
// neither of kLoaded and kFreed, a group that needs the module loaded
// after one that needs it freed (it needs what only the load before gave),
// and a cycle.
std::vector<CheckGroup> orderGroups(const std::vector<CheckGroup> &groups, std::string &refused);

// The registered groups in run order; empty, with the reason in
// `refused`, when their declarations give none.
std::vector<CheckGroup> registeredGroups(std::string &refused);

// The groups that this run runs, in order: every registered group, or the
// one that selectGroup chose. The worker learns the choice from its
// environment.
std::vector<CheckGroup> groupsToRun(std::string &refused);
// Runs only the group `name` (empty: every group), in this process and in
// the worker that it starts.
void selectGroup(const std::string &name);
// The group chosen, or empty.
std::string selectedGroup();

// The groups in run order as `--list` prints them, one a line, with what
// each needs and may take away; or, false, the reason they have no order.
bool listGroups(std::string &text);

// Runs `groups` in their order: each whose needs are there in `have`;
// takes needs away as groups find faults, and notes the groups it skips.
// Returns what is left of `have`.
unsigned runGroups(const Scope &scope, unsigned have, const std::vector<CheckGroup> &groups);

} // namespace check
