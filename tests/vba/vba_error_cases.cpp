// Checks the errors that vba/DblBridge.bas raises: each DblBridgeError value
// has a number of its own above vbObjectError + 512, every Err.Raise in the
// module raises one of them with a description, and the VBA guide lists
// each with its number.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace vba;

TEST(VbaErrors, HaveNumbersOfTheirOwn) {
  const Module &module = dblBridgeModule();
  ASSERT_FALSE(module.enumMembers.empty()) << "no DblBridgeError values";
  std::set<int> numbers;
  for (const auto &[name, number] : module.enumMembers) {
    // Below 513 the numbers may clash with those of Visual Basic itself.
    EXPECT_GT(number, 512) << name;
    EXPECT_TRUE(numbers.insert(number).second) << name << " shares vbObjectError + " << number;
  }
}

TEST(VbaErrors, AreRaisedByNameWithADescription) {
  const Module &module = dblBridgeModule();
  const std::regex raise(R"(^Err\.Raise\s+(.*)$)", std::regex::icase);
  std::set<std::string> raised;
  for (const Line &line : module.lines) {
    std::smatch m;
    if (!std::regex_match(line.bare, m, raise)) {
      continue;
    }
    const std::vector<std::string> args = splitArguments(m[1]);
    ASSERT_FALSE(args.empty()) << "line " << line.number;
    EXPECT_EQ(module.enumMembers.count(args[0]), 1u)
        << "line " << line.number << " raises " << args[0] << ", not a DblBridgeError value";
    EXPECT_EQ(args.size(), 3u) << "line " << line.number << ": number, source and description";
    raised.insert(args[0]);
  }
  for (const auto &[name, number] : module.enumMembers) {
    EXPECT_EQ(raised.count(name), 1u) << name << " is never raised";
  }
}

// A table row of docs/vba.md: | `dblBridgeX` | vbObjectError + 513 | ...
TEST(VbaErrors, AreListedInTheGuideWithTheirNumbers) {
  const std::string guide = readFile(DBLBRIDGE_VBA_GUIDE);
  ASSERT_FALSE(guide.empty()) << "cannot read " << DBLBRIDGE_VBA_GUIDE;
  const std::regex row(R"(^\|\s*`(dblBridge\w+)`\s*\|\s*`?vbObjectError \+ (\d+)`?\s*\|)");
  std::map<std::string, int> listed;
  std::istringstream lines(guide);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) {
      listed[m[1]] = std::stoi(m[2]);
    }
  }
  EXPECT_EQ(listed, dblBridgeModule().enumMembers);
}

} // namespace
