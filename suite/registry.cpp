/*
 * Collects the groups that static objects register, sorts them by their declarations and runs them
 * while tracking which needs still hold. Selection narrows the sorted list, so declarations are
 * judged in full even for a single group. During a run, file-level variables hold the scope, the
 * group awaiting judgement and the explaining groups still ahead, because the crash callback takes
 * no arguments and learns of the run through them. They are refreshed before a group starts and
 * reset once the run is over.
 */
#include "registry.h"

#include "calls.h"
#include "channel.h"
#include "checks.h"
#include "fp_state.h"
#include "wide_path.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>

namespace check {

namespace {

// A function-local static is built on first use, so a Registered object in another source file can
// add to it during static initialization, whichever file is initialized first.
std::vector<CheckGroup> &groups() {
  static std::vector<CheckGroup> all;
  return all;
}

// The worker's environment names the one group a developer asked for.
constexpr wchar_t kOnlyVariable[] = L"DBLBRIDGE_CHECK_ONLY";
// Empty means that no single group was chosen in this process.
std::string g_only;

// The groups that explain a crash and have not run yet, with the scope of
// the run that is in progress; and the group whose calls are judged when
// it ends, if one runs.
const Scope *g_scope = nullptr;
std::vector<CheckGroup> g_explainers;
std::string g_judged;

// Reached from the crash handler through onCrash, after the crash's own FAIL line. The interrupted
// group's calls are judged first, since runGroups never got to do it; then the explaining groups
// run, and what they return is ignored because nothing follows them.
void explainCrash() {
  if (g_scope == nullptr) {
    return;
  }
  if (!g_judged.empty()) {
    judgeGroupCalls(g_scope->report, g_judged);
  }
  for (const CheckGroup &group : g_explainers) {
    group(*g_scope);
  }
}

// Why a need is missing, in the words of the note that skips a group.
std::string missing(unsigned needs) {
  // One reason is given even if several needs are lacking, in this order: with kSoundHeap and
  // kSoundCalls both gone (6), the heap is named.
  if ((needs & kLoaded) != 0) {
    return "the module is not loaded";
  }
  if ((needs & kSoundHeap) != 0) {
    return "the module frees blocks twice or that are not its own, and without the checker's "
           "hooks its next calls would corrupt the heap";
  }
  return "the module's calls, as found above, would disturb the checker itself";
}

// Joins the names of the set bits: 3 gives "loaded,sound-heap", and 0 gives "-".
std::string needNames(unsigned needs) {
  std::vector<std::string> names;
  for (const auto &[bit, name] :
       {std::pair{kLoaded, "loaded"}, std::pair{kSoundHeap, "sound-heap"},
        std::pair{kSoundCalls, "sound-calls"}, std::pair{kFreed, "freed"}}) {
    if ((needs & bit) != 0) {
      names.push_back(name);
    }
  }
  return names.empty() ? "-" : join(names, ",");
}

bool inFreedStage(const CheckGroup &group) { return (group.needs & kFreed) != 0; }

} // namespace

// The registry keeps a copy, but the name in it is still a bare pointer, so its text must outlive
// the registry, as a string literal does.
Registered::Registered(const CheckGroup &group) { groups().push_back(group); }

// A group with `report` set cannot take a need away, as its result is fixed at kNothing. Without
// `report`, `run` must be set.
Found CheckGroup::operator()(const Scope &scope) const {
  if (report != nullptr) {
    report(scope.report);
    return Found::kNothing;
  }
  return run(scope);
}

std::vector<CheckGroup> orderGroups(const std::vector<CheckGroup> &groups, std::string &refused) {
  refused.clear();
  const size_t count = groups.size();
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < count; ++i) {
    const CheckGroup &g = groups[i];
    if (!byName.emplace(g.name, i).second) {
      refused = format("two groups are named \"%s\"", g.name);
      return {};
    }
    // The two tests agree when both bits are set or neither is: needs of 9 (kLoaded and kFreed) or
    // of 2 (kSoundHeap alone) are refused.
    if (((g.needs & kLoaded) != 0) == inFreedStage(g)) {
      refused = format("\"%s\" needs %s the module loaded or freed", g.name,
                       (g.needs & kLoaded) != 0 ? "both" : "neither");
      return {};
    }
  }
  // before[i]: the groups that must run before group i.
  std::vector<std::set<size_t>> before(count);
  for (size_t i = 0; i < count; ++i) {
    const CheckGroup &g = groups[i];
    for (const std::string &name : g.after) {
      const auto found = byName.find(name);
      if (found == byName.end()) {
        refused = format("\"%s\" runs after \"%s\", which is no group", g.name, name.c_str());
        return {};
      }
      // The stage rule below would turn this pair into a cycle; refusing it here gives the precise
      // reason instead.
      if (inFreedStage(groups[found->second]) && !inFreedStage(g)) {
        refused = format("\"%s\" needs the module loaded, but runs after \"%s\", which needs it "
                         "freed: only the load before that gave what it needs",
                         g.name, name.c_str());
        return {};
      }
      // A group that names itself gets itself as a predecessor, is never ready, and so ends in the
      // refusal for cycles.
      before[i].insert(found->second);
    }
    for (size_t j = 0; j < count; ++j) {
      const bool takesANeed = (groups[j].takes & g.needs) != 0;
      const bool loadedFirst = inFreedStage(g) && !inFreedStage(groups[j]);
      // `j != i` lets a group take away a need that it has itself. Two groups that each take a
      // need of the other still form a cycle.
      if (j != i && (takesANeed || loadedFirst)) {
        before[i].insert(j);
      }
    }
  }
  // The groups that may run next, taken by name.
  std::vector<CheckGroup> order;
  // Each round scans for the ready group with the smallest name, so the result does not depend on
  // the order of registration.
  std::vector<bool> placed(count, false);
  while (order.size() < count) {
    size_t next = count;
    for (size_t i = 0; i < count; ++i) {
      const bool ready = !placed[i] && std::all_of(before[i].begin(), before[i].end(),
                                                   [&](size_t j) { return placed[j]; });
      if (ready && (next == count || std::string(groups[i].name) < groups[next].name)) {
        next = i;
      }
    }
    // Nothing is ready, so the unplaced groups hold a cycle. The list also names groups that
    // merely wait behind it.
    if (next == count) {
      std::vector<std::string> waiting;
      for (size_t i = 0; i < count; ++i) {
        if (!placed[i]) {
          waiting.push_back(std::string("\"") + groups[i].name + "\"");
        }
      }
      refused = "the groups have no order: no group can run first of " + join(waiting, ", ") +
                ": each needs one of the others to run before it";
      return {};
    }
    placed[next] = true;
    order.push_back(groups[next]);
  }
  return order;
}

std::vector<CheckGroup> registeredGroups(std::string &refused) {
  return orderGroups(groups(), refused);
}

void selectGroup(const std::string &name) {
  g_only = name;
  // A null value deletes the variable, so an earlier choice does not reach a worker started later.
  SetEnvironmentVariableW(kOnlyVariable, name.empty() ? nullptr : host::widen(name).c_str());
}

std::string selectedGroup() {
  // Outside a worker the environment is not consulted, so a variable left set there does not
  // narrow the run.
  if (!g_only.empty() || !channel::active()) {
    return g_only;
  }
  // The worker: as the process that started it chose.
  wchar_t value[256];
  const DWORD length = GetEnvironmentVariableW(kOnlyVariable, value, 256);
  // Zero means unset or empty, and 256 or more means the value did not fit; both count as no
  // choice.
  return length > 0 && length < 256 ? host::narrow(std::wstring(value, length)) : "";
}

std::vector<CheckGroup> groupsToRun(std::string &refused) {
  std::vector<CheckGroup> order = registeredGroups(refused);
  const std::string only = selectedGroup();
  if (only.empty() || !refused.empty()) {
    return order;
  }
  // The chosen group stays without its predecessors, so its `after` groups do not run before it.
  std::erase_if(order, [&](const CheckGroup &g) { return only != g.name; });
  if (order.empty()) {
    refused = "there is no group of checks named \"" + only + "\" (--list names them)";
  }
  return order;
}

bool listGroups(std::string &text) {
  std::string refused;
  const std::vector<CheckGroup> order = registeredGroups(refused);
  if (!refused.empty()) {
    text = "the groups of checks have no order: " + refused + "\n";
    return false;
  }
  text.clear();
  for (const CheckGroup &g : order) {
    text += format("%s\n    needs %s; may take %s", g.name, needNames(g.needs).c_str(),
                   needNames(g.takes).c_str());
    if (!g.after.empty()) {
      text += "; after " + join(g.after, ", ");
    }
    text += g.explainsCrash ? "; explains a crash" : "";
    text += g.judgesCalls ? "; judges every call before it" : "";
    text += "\n";
  }
  return true;
}

// `have` is a local copy of the Need bits that shrinks as groups report faults.
unsigned runGroups(const Scope &scope, unsigned have, const std::vector<CheckGroup> &run) {
  g_scope = &scope;
  onCrash(explainCrash);
  std::vector<std::string> skipped;
  unsigned lacking = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    const CheckGroup &group = run[i];
    // Rebuilt for each group, since the explaining groups ahead and the needs still held both
    // change. The current group is left out, so a crash in it does not run it again.
    g_explainers.clear();
    for (size_t later = i + 1; later < run.size(); ++later) {
      if (run[later].explainsCrash && (run[later].needs & ~have) == 0) {
        g_explainers.push_back(run[later]);
      }
    }
    channel::send(channel::Kind::kGroup, group.name);
    // The bits left are the needs not held: needs 5 with `have` 3 leaves 4, kSoundCalls, and the
    // group is skipped.
    if ((group.needs & ~have) != 0) {
      skipped.push_back(group.name);
      lacking |= group.needs & ~have;
      continue;
    }
    channel::publishGroup(group.name);
    const int failures = scope.report.failures();
    // The calls of a group are judged when it ends (or crashes the run),
    // unless a group later in the run judges every call before it.
    markCalls();
    const bool judgedLater =
        std::any_of(run.begin() + static_cast<std::ptrdiff_t>(i) + 1, run.end(),
                    [](const CheckGroup &g) { return g.judgesCalls; });
    g_judged = judgedLater ? "" : group.name;
    // Whatever the module left of the thread's floating-point state in one
    // group (its own checks judge that) is not left to the next.
    const FpState before = FpState::now();
    const Found found = group(scope);
    before.restore();
    // A need is taken from the groups after only by a failing check.
    if (found != Found::kNothing && scope.report.failures() == failures) {
      // Adds a failure of its own, so that a need cannot vanish while the checks all read ok. The
      // need is still taken away below.
      scope.report.check(std::string(group.name) + " found a fault",
                         {"it took a need of the checks after it away without a failing check"});
    }
    if (!g_judged.empty()) {
      judgeGroupCalls(scope.report, g_judged);
      // Cleared once judged, so that a crash before the next group is set up does not judge these
      // calls twice.
      g_judged.clear();
    }
    switch (found) {
    case Found::kHeapBroken:
      // Clears one bit and leaves the rest: 7 becomes 5, and later groups that need kSoundHeap are
      // skipped.
      have &= ~static_cast<unsigned>(kSoundHeap);
      break;
    case Found::kCallsBroken:
      have &= ~static_cast<unsigned>(kSoundCalls);
      break;
    case Found::kNothing:
      break;
    }
  }
  // The callback is withdrawn before the state it reads is reset; g_scope must not outlast the
  // caller's scope object.
  onCrash(nullptr);
  g_explainers.clear();
  g_scope = nullptr;
  if (!skipped.empty()) {
    // One note covers every skipped group, with its reason drawn from their lacking needs
    // combined.
    scope.report.note(join(skipped, ", ") + (skipped.size() == 1 ? " is" : " are") +
                      " not tried: " + missing(lacking));
  }
  return have;
}

} // namespace check
