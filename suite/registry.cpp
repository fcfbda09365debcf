#include "registry.h"

#include "channel.h"
#include "fp_state.h"

#include <algorithm>

namespace check {

namespace {

std::vector<CheckGroup> &groups() {
  static std::vector<CheckGroup> all;
  return all;
}

// The groups that explain a crash and have not run yet, with the scope of
// the run that is in progress.
const Scope *g_scope = nullptr;
std::vector<CheckGroup> g_explainers;

void explainCrash() {
  if (g_scope == nullptr) {
    return;
  }
  for (const CheckGroup &group : g_explainers) {
    group(*g_scope);
  }
}

// Why a need is missing, in the words of the note that skips a group.
std::string missing(unsigned needs) {
  if ((needs & kLoaded) != 0) {
    return "the module is not loaded";
  }
  if ((needs & kSoundHeap) != 0) {
    return "the module frees blocks twice or that are not its own, and without the checker's "
           "hooks its next calls would corrupt the heap";
  }
  return "the module's calls, as found above, would disturb the checker itself";
}

} // namespace

Registered::Registered(const CheckGroup &group) { groups().push_back(group); }

Registered::Registered(const char *name, int rank, unsigned needs, void (*check)(Report &report),
                       bool explainsCrash) {
  groups().push_back({name, rank, needs, nullptr, check, explainsCrash});
}

Found CheckGroup::operator()(const Scope &scope) const {
  if (report != nullptr) {
    report(scope.report);
    return Found::kNothing;
  }
  return run(scope);
}

std::vector<CheckGroup> registeredGroups() {
  std::vector<CheckGroup> sorted = groups();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CheckGroup &a, const CheckGroup &b) { return a.rank < b.rank; });
  return sorted;
}

unsigned runGroups(const Scope &scope, unsigned have, int from, int to) {
  std::vector<CheckGroup> run;
  for (const CheckGroup &group : registeredGroups()) {
    if (group.rank >= from && group.rank < to) {
      run.push_back(group);
    }
  }
  g_scope = &scope;
  onCrash(explainCrash);
  std::vector<std::string> skipped;
  unsigned lacking = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    const CheckGroup &group = run[i];
    g_explainers.clear();
    for (size_t later = i + 1; later < run.size(); ++later) {
      if (run[later].explainsCrash && (run[later].needs & ~have) == 0) {
        g_explainers.push_back(run[later]);
      }
    }
    channel::send(channel::Kind::kGroup, group.name);
    if ((group.needs & ~have) != 0) {
      skipped.push_back(group.name);
      lacking |= group.needs & ~have;
      continue;
    }
    channel::publishGroup(group.name);
    const int failures = scope.report.failures();
    // Whatever the module left of the thread's floating-point state in one
    // group (its own checks judge that) is not left to the next.
    const FpState before = FpState::now();
    const Found found = group(scope);
    before.restore();
    // A need is taken from the groups after only by a failing check.
    if (found != Found::kNothing && scope.report.failures() == failures) {
      scope.report.check(std::string(group.name) + " found a fault",
                         {"it took a need of the checks after it away without a failing check"});
    }
    switch (found) {
    case Found::kHeapBroken:
      have &= ~static_cast<unsigned>(kSoundHeap);
      break;
    case Found::kCallsBroken:
      have &= ~static_cast<unsigned>(kSoundCalls);
      break;
    case Found::kNothing:
      break;
    }
  }
  onCrash(nullptr);
  g_explainers.clear();
  g_scope = nullptr;
  if (!skipped.empty()) {
    scope.report.note(join(skipped, ", ") + (skipped.size() == 1 ? " is" : " are") +
                      " not tried: " + missing(lacking));
  }
  return have;
}

} // namespace check
