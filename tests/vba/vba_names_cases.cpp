// Checks the names that vba/DblBridge.bas and the VBA guide's examples
// declare. The VBA editor gives a name one spelling throughout a project:
// a parameter or variable called source, target, caller, height or values
// re-cases Err.Source, an event's Target, Application.Caller, .Height and a
// chart's .Values in every module of the user's project. So every name
// declared is a compound (elementCount, bufferAddress) or a constant in
// capitals, and none is a word that Office's object models use. The guide
// lists exactly the module's public names.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vba;

struct Name {
  int line = 0;
  std::string name;
  bool constant = false;
};

// Every parameter, variable and constant that a parsed module declares.
std::vector<Name> declaredNames(const Module &module) {
  std::vector<Name> names;
  for (const Declare &item : module.declares) {
    for (const Param &param : item.params) {
      names.push_back({item.line, param.name, false});
    }
  }
  for (const auto &[key, item] : module.procedures) {
    for (const Header &header : item.headers) {
      for (const Param &param : header.params) {
        names.push_back({header.line, param.name, false});
      }
    }
  }
  const std::regex constant(R"(^(?:(?:Public|Private)\s+)?Const\s+(\w+)\b)", std::regex::icase);
  const std::regex variables(
      R"(^(?:Dim|Static|Private|Public|Global)\s+(?!Const\b|Declare\b|Enum\b|Sub\b|Function\b|Type\b|Property\b)(.+)$)",
      std::regex::icase);
  const std::regex variable(R"(^(?:WithEvents\s+)?(\w+))", std::regex::icase);
  for (const Line &line : module.lines) {
    std::smatch m;
    if (std::regex_search(line.bare, m, constant)) {
      names.push_back({line.number, m[1], true});
    } else if (std::regex_match(line.bare, m, variables)) {
      for (const std::string &piece : splitArguments(m[1])) {
        std::smatch v;
        if (std::regex_search(piece, v, variable)) {
          names.push_back({line.number, v[1], false});
        }
      }
    }
  }
  return names;
}

// Words that Office's object models, VBA or users' code spell their own
// way: members (Err.Source, .Height, .Values, Filename:=), event parameters
// (Target, Cancel) and the loop counters of every other module.
const std::set<std::string> kTakenWords = {
    "source",     "target",      "caller", "height",  "width",   "values",   "value",
    "count",      "name",        "path",   "file",    "folder",  "length",   "limit",
    "handle",     "text",        "item",   "index",   "row",     "rows",     "column",
    "columns",    "cells",       "range",  "left",    "top",     "type",     "data",
    "what",       "key",         "result", "number",  "address", "proc",     "elements",
    "bytes",      "destination", "cancel", "caption", "size",    "filename", "fullname",
    "modulename", "lasterror",   "i",      "j",       "k",       "n",        "r",
    "c",          "x",           "y"};

void checkNames(const Module &module, const std::string &where) {
  const std::regex compound(R"(^[a-z]+[A-Z][A-Za-z0-9]*$)");
  const std::regex capitals(R"(^[A-Z][A-Z0-9]*(_[A-Z0-9]+)+$)");
  const std::vector<Name> names = declaredNames(module);
  for (const Name &name : names) {
    EXPECT_EQ(kTakenWords.count(lower(name.name)), 0u)
        << where << ", line " << name.line << ": " << name.name
        << " is a word that the editor would re-case in the user's code";
    EXPECT_TRUE(std::regex_match(name.name, name.constant ? capitals : compound))
        << where << ", line " << name.line << ": " << name.name << " is neither a compound "
        << "(elementCount) nor a constant in capitals (MAX_PATH)";
  }
}

// The ```vba blocks of the guide, each parsed as a module of its own.
std::vector<Module> guideBlocks() {
  std::istringstream guide(readFile(DBLBRIDGE_VBA_GUIDE));
  std::vector<Module> blocks;
  std::string text;
  bool inBlock = false;
  for (std::string line; std::getline(guide, line);) {
    if (!inBlock && line == "```vba") {
      inBlock = true;
      text.clear();
    } else if (inBlock && line.rfind("```", 0) == 0) {
      inBlock = false;
      blocks.push_back(parseModule(text));
    } else if (inBlock) {
      text += line + "\n";
    }
  }
  return blocks;
}

TEST(VbaNames, TheModuleDeclaresNoWordThatTheEditorWouldRecase) {
  ASSERT_GT(declaredNames(dblBridgeModule()).size(), 20u) << "the module's names are not read";
  checkNames(dblBridgeModule(), "DblBridge.bas");
}

TEST(VbaNames, TheGuidesExamplesDeclareNoWordThatTheEditorWouldRecase) {
  const std::vector<Module> blocks = guideBlocks();
  ASSERT_FALSE(blocks.empty()) << "docs/vba.md has no ```vba block";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const std::string &problem : blocks[i].procedureProblems) {
      ADD_FAILURE() << "the guide's VBA block " << i + 1 << ": " << problem;
    }
    checkNames(blocks[i], "the guide's VBA block " + std::to_string(i + 1));
  }
}

// A row of the guide's table of public names: | `DblBridgeLoad(libraryFolder)` | ...
TEST(VbaNames, TheGuideListsThePublicNames) {
  std::map<std::string, std::string> inModule;
  for (const auto &[key, item] : dblBridgeModule().procedures) {
    const Header &header = item.headers.front();
    if (sameWord(header.scope, "Private")) {
      continue;
    }
    std::string params;
    for (const Param &param : header.params) {
      params += (params.empty() ? "" : ", ") + param.name;
    }
    inModule[item.name] = params;
  }
  ASSERT_FALSE(inModule.empty());
  std::map<std::string, std::string> listed;
  const std::regex row(R"(^\|\s*`(DblBridge\w+)\(([^)]*)\)`\s*\|)");
  std::istringstream guide(readFile(DBLBRIDGE_VBA_GUIDE));
  for (std::string line; std::getline(guide, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) {
      listed[m[1]] = m[2];
    }
  }
  EXPECT_EQ(listed, inModule);
  const std::string text = readFile(DBLBRIDGE_VBA_GUIDE);
  EXPECT_NE(text.find("| `DblBridgeError` |"), std::string::npos)
      << "the guide's table of public names leaves out the Enum DblBridgeError";
}

} // namespace
