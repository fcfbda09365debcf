// The suite's runner orders groups of checks from what each declares: a
// table of small registries (fake groups, never run) with the order each
// must give, written out by hand, and the declarations it must refuse.
#include "registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using check::CheckGroup;

// Reduces an ordering to its names, so a test can compare it with a handwritten list and a
// mismatch prints as names.
std::vector<std::string> namesOf(const std::vector<CheckGroup> &groups) {
  std::vector<std::string> names;
  for (const CheckGroup &g : groups) {
    names.push_back(g.name);
  }
  return names;
}

// Each is a bit mask, so a group can combine needs with | and one group's takes can be intersected
// with another's needs.
constexpr unsigned kL = check::kLoaded, kH = check::kSoundHeap, kC = check::kSoundCalls,
                   kF = check::kFreed;

// The text in what is printed when a case fails, since the loop gives no other sign of which case
// it was in.
struct OrderCase {
  const char *what;
  std::vector<CheckGroup> groups; // in registration order
  std::vector<std::string> order; // the run order they must give
};

TEST(GroupOrder, FollowsNeedsTakesAndAfters) {
  // The fourth case shows that names decide among the groups that are ready at each step: once "b"
  // has run, "a" is free and goes before "c", giving b, a, c. Placing every group without
  // constraints first would give b, c, a instead.
  const std::vector<OrderCase> cases = {
      {"by name when nothing else decides",
       {{.name = "c", .needs = kL}, {.name = "a", .needs = kL}, {.name = "b", .needs = kL}},
       {"a", "b", "c"}},
      {"a group needing the heap after the group that may take it, whatever the names",
       {{.name = "a", .needs = kL | kH},
        {.name = "z heap", .needs = kL, .takes = kH},
        {.name = "b", .needs = kL}},
       {"b", "z heap", "a"}},
      {"sound calls: after the group that judges them, a heap group before both",
       {{.name = "a", .needs = kL | kH | kC},
        {.name = "m calls", .needs = kL | kH, .takes = kC},
        {.name = "z heap", .needs = kL, .takes = kH}},
       {"z heap", "m calls", "a"}},
      {"a declared after",
       {{.name = "a", .needs = kL, .after = {"b"}},
        {.name = "b", .needs = kL},
        {.name = "c", .needs = kL}},
       {"b", "a", "c"}},
      {"the freed groups after every loaded one",
       {{.name = "a freed", .needs = kF}, {.name = "z", .needs = kL}, {.name = "b", .needs = kL}},
       {"b", "z", "a freed"}},
      {"a group taking what it needs itself runs all the same",
       {{.name = "a", .needs = kL | kH, .takes = kH}},
       {"a"}},
  };
  for (const OrderCase &c : cases) {
    // Declared inside the loop so that a reason from one case cannot carry over into the next.
    std::string refused;
    const std::vector<CheckGroup> order = check::orderGroups(c.groups, refused);
    EXPECT_EQ(refused, "") << c.what;
    EXPECT_EQ(namesOf(order), c.order) << c.what;
  }
}

struct RefusedCase {
  const char *what;
  std::vector<CheckGroup> groups;
  // Matched as a substring, so the rest of the message may change without breaking the case.
  const char *reason; // a part of the reason given
};

TEST(GroupOrder, RefusesWhatNoOrderSatisfies) {
  // In the second case "a" needs the heap that "b" takes, so it must follow "b", while "b" needs
  // the calls that "a" takes, so it must follow "a". In the first case "c" is free to run, yet the
  // whole registry must still be refused.
  const std::vector<RefusedCase> cases = {
      {"a cycle of afters",
       {{.name = "a", .needs = kL, .after = {"b"}},
        {.name = "b", .needs = kL, .after = {"a"}},
        {.name = "c", .needs = kL}},
       "no group can run first of \"a\", \"b\""},
      {"a cycle of needs and takes",
       {{.name = "a", .needs = kL | kH, .takes = kC}, {.name = "b", .needs = kL | kC, .takes = kH}},
       "no group can run first of \"a\", \"b\""},
      {"an after that names no group",
       {{.name = "a", .needs = kL, .after = {"the sums"}}},
       "\"a\" runs after \"the sums\", which is no group"},
      {"a loaded group after a freed one: it needs what only the load before gave",
       {{.name = "a", .needs = kL, .after = {"b"}}, {.name = "b", .needs = kF}},
       "\"a\" needs the module loaded, but runs after \"b\", which needs it freed"},
      {"two groups of one name",
       {{.name = "a", .needs = kL}, {.name = "a", .needs = kL | kH}},
       "two groups are named \"a\""},
      {"a group needing the module both loaded and freed",
       {{.name = "a", .needs = kL | kF}},
       "\"a\" needs both the module loaded or freed"},
      {"a group needing neither",
       {{.name = "a", .needs = kH}},
       "\"a\" needs neither the module loaded or freed"},
  };
  for (const RefusedCase &c : cases) {
    std::string refused;
    const std::vector<CheckGroup> order = check::orderGroups(c.groups, refused);
    // A refusal must come with no partial order, not only with a reason.
    EXPECT_TRUE(order.empty()) << c.what;
    EXPECT_NE(refused.find(c.reason), std::string::npos) << c.what << ": " << refused;
  }
}

// The suite's own groups have an order, in which each group needing a
// sound heap or sound calls follows the group that may take it away.
TEST(GroupOrder, TheSuitesGroupsHaveOne) {
  std::string refused;
  const std::vector<CheckGroup> order = check::registeredGroups(refused);
  // These two checks are fatal because an empty order would let the loops below pass without
  // comparing anything.
  ASSERT_EQ(refused, "");
  ASSERT_FALSE(order.empty());
  for (size_t i = 0; i < order.size(); ++i) {
    // Starts at i + 1, so a group that takes what it needs itself is not held against itself.
    for (size_t later = i + 1; later < order.size(); ++later) {
      // A shared bit means the need could be gone too late to matter: if order[i] needs kL | kH
      // and a later group takes kH, the result is kH, not 0, and the pair fails.
      EXPECT_EQ(order[later].takes & order[i].needs, 0u)
          << order[i].name << " runs before " << order[later].name << ", which may take a need";
    }
  }
}

} // namespace
