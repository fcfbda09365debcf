// Checks that the self-test's output shown in docs/vba.md is the one that
// DblBridgeSelfTest in vba/DblBridge.bas prints when every transfer gives
// its expected result: a line for each PrintCheck call, in the order of the
// calls, with the call's label, the expected value twice and "ok", the
// columns of the numbers aligned, then the verdict the module prints.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vba;

struct Check {
  int line = 0;
  std::string label;
  std::string expected; // the value, constants resolved
};

// The module's Private Const values, by lower-case name.
std::map<std::string, std::string> constants() {
  const std::regex constant(R"(^Private\s+Const\s+(\w+)\s+As\s+Long\s*=\s*(\d+)$)",
                            std::regex::icase);
  std::map<std::string, std::string> found;
  for (const Line &line : dblBridgeModule().lines) {
    std::smatch m;
    if (std::regex_match(line.code, m, constant)) {
      found[lower(m[1])] = m[2];
    }
  }
  return found;
}

std::vector<Check> printChecks() {
  const Procedure *test = dblBridgeModule().procedure("DblBridgeSelfTest");
  EXPECT_NE(test, nullptr) << "DblBridgeSelfTest is not in the module";
  if (test == nullptr) {
    return {};
  }
  const auto values = constants();
  std::vector<Check> checks;
  const std::string call = "PrintCheck(";
  for (const Line &line : test->body) {
    const auto at = line.code.find(call);
    if (at == std::string::npos) {
      continue;
    }
    // The arguments: up to the parenthesis that closes the call.
    const std::size_t open = at + call.size() - 1;
    int depth = 0;
    std::size_t close = open;
    for (; close < line.code.size(); ++close) {
      depth += line.code[close] == '(' ? 1 : line.code[close] == ')' ? -1 : 0;
      if (depth == 0) {
        break;
      }
    }
    const auto args = splitArguments(line.code.substr(open + 1, close - open - 1));
    EXPECT_EQ(args.size(), 3u) << "line " << line.number << ": " << line.code;
    if (args.size() != 3 || args[0].size() < 2 || args[0].front() != '"') {
      continue;
    }
    const auto constant = values.find(lower(args[2]));
    checks.push_back({line.number, args[0].substr(1, args[0].size() - 2),
                      constant == values.end() ? args[2] : constant->second});
  }
  return checks;
}

// The verdict that DblBridgeSelfTest prints when every check is "ok".
std::string passingVerdict() {
  const Procedure *test = dblBridgeModule().procedure("DblBridgeSelfTest");
  const std::regex print(R"re(^Debug\.Print\s+"([^"]*)"$)re", std::regex::icase);
  bool inOk = false;
  for (const Line &line : test == nullptr ? std::vector<Line>{} : test->body) {
    std::smatch m;
    if (std::regex_match(line.code, std::regex(R"(^If\s+\w+\s+Then$)", std::regex::icase))) {
      inOk = true;
    } else if (inOk && std::regex_match(line.code, m, print)) {
      return m[1];
    }
  }
  return "";
}

std::string escaped(const std::string &text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(VbaSelfTest, TheGuideShowsWhatItPrints) {
  const std::vector<Check> checks = printChecks();
  ASSERT_FALSE(checks.empty()) << "DblBridgeSelfTest makes no PrintCheck call";
  const std::string verdict = passingVerdict();
  ASSERT_FALSE(verdict.empty()) << "no verdict for a passing self-test";

  // The guide's lines after its first "dblbridge self-test: " line.
  std::istringstream guide(readFile(DBLBRIDGE_VBA_GUIDE));
  std::vector<std::string> shown;
  bool inBlock = false;
  for (std::string line; std::getline(guide, line);) {
    if (!inBlock && line.rfind("dblbridge self-test: ", 0) == 0) {
      inBlock = true;
    } else if (inBlock && line.rfind("```", 0) == 0) {
      break;
    } else if (inBlock) {
      shown.push_back(line);
    }
  }
  ASSERT_EQ(shown.size(), checks.size() + 1)
      << "the guide shows " << shown.size() << " lines after the header; the self-test prints "
      << checks.size() << " checks and a verdict";

  std::string::size_type column = std::string::npos;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const Check &check = checks[i];
    const std::regex row("^  " + escaped(check.label) + R"(\s+(-?\d+)   expected\s+(-?\d+)   ok$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(shown[i], m, row))
        << "the guide's line " << i + 1 << " is not the check of line " << check.line << " ("
        << check.label << "): " << shown[i];
    EXPECT_EQ(m[1], check.expected) << shown[i];
    EXPECT_EQ(m[2], check.expected) << shown[i];
    const auto end = static_cast<std::string::size_type>(m.position(1) + m.length(1));
    if (column == std::string::npos) {
      column = end;
    }
    EXPECT_EQ(end, column) << "the results are not in one column: " << shown[i];
  }
  EXPECT_EQ(shown.back(), verdict);
}

} // namespace
