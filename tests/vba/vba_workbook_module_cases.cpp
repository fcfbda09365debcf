// The modules of the demo workbook and of the add-in, read as text: the
// demo's callbacks in the form the library calls, its timer's Declares for
// both VBAs, its plain-VBA module free of the library, the add-in's class
// with the methods that other workbooks call, each forwarding to the
// module, and every load from the file's own folder.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vba;

std::string source(const char *file) {
  return readFile((std::string(DBLBRIDGE_VBA_FOLDER) + "/" + file).c_str());
}

// A class as the editor exports it: its VERSION header is not code.
Module classModule(const char *file) {
  const std::string text = source(file);
  const std::string end = "\r\nEND\r\n";
  const auto at = text.find(end);
  EXPECT_EQ(text.rfind("VERSION 1.0 CLASS\r\n", 0), 0u) << file;
  EXPECT_NE(at, std::string::npos) << file;
  return parseModule(at == std::string::npos ? text : text.substr(at + end.size()));
}

const Module &demo() {
  static const Module module = parseModule(source("DblBridgeDemo.bas"));
  return module;
}

std::vector<const Line *> linesMatching(const Module &module, const std::regex &pattern) {
  std::vector<const Line *> found;
  for (const Line &line : module.lines) {
    if (std::regex_search(line.bare, pattern)) {
      found.push_back(&line);
    }
  }
  return found;
}

TEST(VbaWorkbookModules, ReadAsTheEditorWould) {
  const struct {
    const char *file;
    Module module;
  } modules[] = {{"DblBridgeDemo.bas", demo()},
                 {"DemoPlainVba.bas", parseModule(source("DemoPlainVba.bas"))},
                 {"AddInEntry.bas", parseModule(source("AddInEntry.bas"))},
                 {"DblBridgeShared.cls", classModule("DblBridgeShared.cls")}};
  for (const auto &item : modules) {
    SCOPED_TRACE(item.file);
    EXPECT_TRUE(item.module.blockProblems.empty()) << item.module.blockProblems.front();
    EXPECT_TRUE(item.module.declareProblems.empty());
    EXPECT_TRUE(item.module.procedureProblems.empty());
    EXPECT_FALSE(item.module.procedures.empty());
    EXPECT_TRUE(std::regex_search(item.module.raw, std::regex("\r\nOption Explicit\r\n")));
  }
}

// Every procedure that the demo passes by AddressOf: Private, in the demo
// module itself, a Function As Long of a ByVal address (LongPtr in VBA7,
// Long before) and a ByVal Long count.
TEST(VbaWorkbookModules, TheDemosCallbacksHaveTheLibrarysForm) {
  const std::regex addressOf(R"(\bAddressOf\s+(\w+))", std::regex::icase);
  std::set<std::string> named;
  for (const Line &line : demo().lines) {
    for (std::sregex_iterator it(line.bare.begin(), line.bare.end(), addressOf), end; it != end;
         ++it) {
      named.insert((*it)[1]);
    }
  }
  EXPECT_EQ(named.size(), 2u);
  for (const std::string &name : named) {
    const Procedure *item = demo().procedure(name);
    ASSERT_NE(item, nullptr) << name << " is not in the demo module";
    std::set<Branch> branches;
    for (const Header &header : item->headers) {
      SCOPED_TRACE(name + ", line " + std::to_string(header.line));
      branches.insert(header.branch);
      EXPECT_TRUE(sameWord(header.scope, "Private") && sameWord(header.kind, "Function") &&
                  sameWord(header.result, "Long"));
      ASSERT_EQ(header.params.size(), 2u);
      EXPECT_TRUE(sameWord(header.params[0].passing, "ByVal"));
      EXPECT_TRUE(
          sameWord(header.params[0].type, header.branch == Branch::Older ? "Long" : "LongPtr"));
      EXPECT_TRUE(sameWord(header.params[1].passing, "ByVal") &&
                  sameWord(header.params[1].type, "Long"));
    }
    EXPECT_EQ(branches, (std::set<Branch>{Branch::Vba7, Branch::Older})) << name;
    bool handles = false;
    for (const Line &line : item->body) {
      handles = handles || std::regex_search(line.bare, std::regex(R"(^On Error GoTo \w+$)"));
    }
    EXPECT_TRUE(handles) << name << " does not handle its errors";
  }
}

// The timer: QueryPerformanceCounter and QueryPerformanceFrequency from
// kernel32 in both branches, PtrSafe in VBA7 only, each taking a Currency
// (8 bytes, as LARGE_INTEGER) by reference and returning a Long.
TEST(VbaWorkbookModules, TheTimersDeclaresServeBothVbas) {
  std::multiset<std::string> seen;
  for (const Declare &item : demo().declares) {
    SCOPED_TRACE(item.name);
    seen.insert(item.name + "/" + branchName(item.branch));
    EXPECT_TRUE(sameWord(item.lib, "kernel32"));
    EXPECT_EQ(item.ptrSafe, item.branch == Branch::Vba7);
    EXPECT_TRUE(sameWord(item.kind, "Function") && sameWord(item.result, "Long"));
    ASSERT_EQ(item.params.size(), 1u);
    EXPECT_TRUE(sameWord(item.params[0].passing, "ByRef") &&
                sameWord(item.params[0].type, "Currency"));
  }
  const std::multiset<std::string> expected = {
      "QueryPerformanceCounter/" + branchName(Branch::Vba7),
      "QueryPerformanceCounter/" + branchName(Branch::Older),
      "QueryPerformanceFrequency/" + branchName(Branch::Vba7),
      "QueryPerformanceFrequency/" + branchName(Branch::Older)};
  EXPECT_EQ(seen, expected);
}

// The values that the demo's results are held to come from a module that
// never reaches the library and that any VBA host can compile.
TEST(VbaWorkbookModules, ThePlainVbaModuleNeverCallsTheLibrary) {
  const Module plain = parseModule(source("DemoPlainVba.bas"));
  EXPECT_TRUE(plain.declares.empty());
  EXPECT_TRUE(linesMatching(plain, std::regex(R"(\bAddressOf\b|\bDblBridge\w*)")).empty());
  EXPECT_EQ(linesMatching(plain, std::regex("^Option Private Module$")).size(), 1u);
  for (const char *name : {"VbaFillReciprocals", "VbaSumInOrder", "VbaExactReciprocals",
                           "Truncated", "DemoReferenceSum"}) {
    EXPECT_NE(plain.procedure(name), nullptr) << name;
  }
}

// The macros that the first sheet and the guide name: public Subs without
// parameters, the ones Alt+F8 lists.
TEST(VbaWorkbookModules, TheMacrosOnTheFirstSheetAreThere) {
  const std::string sheet = readFile(DBLBRIDGE_DEMO_SHEET);
  const std::string guide = readFile(DBLBRIDGE_VBA_GUIDE);
  std::set<std::string> macros;
  for (const auto &[key, item] : demo().procedures) {
    const Header &header = item.headers.front();
    if (sameWord(header.scope, "Public") && sameWord(header.kind, "Sub")) {
      EXPECT_TRUE(header.params.empty()) << item.name;
      macros.insert(item.name);
    }
  }
  EXPECT_EQ(macros, (std::set<std::string>{"DemoSelfTest", "DemoTransfers", "DemoTiming"}));
  for (const std::string &name : macros) {
    EXPECT_NE(sheet.find(name), std::string::npos) << name << " is not on the first sheet";
    EXPECT_NE(guide.find("| `" + name + "` |"), std::string::npos) << name << " not in the guide";
  }
}

// Both files load the module from their own folder and from nowhere else.
TEST(VbaWorkbookModules, EveryLoadIsFromTheFilesOwnFolder) {
  const std::regex load(R"(\bDblBridgeLoad\b)", std::regex::icase);
  const std::regex ownFolder(R"(DblBridgeLoad\(ThisWorkbook\.Path\)$)");
  const struct {
    const char *file;
    Module module;
  } modules[] = {{"DblBridgeDemo.bas", demo()},
                 {"DblBridgeShared.cls", classModule("DblBridgeShared.cls")},
                 {"AddInEntry.bas", parseModule(source("AddInEntry.bas"))}};
  int loads = 0;
  for (const auto &item : modules) {
    for (const Line *line : linesMatching(item.module, load)) {
      EXPECT_TRUE(std::regex_search(line->code, ownFolder))
          << item.file << ", line " << line->number << ": " << line->code;
      ++loads;
    }
  }
  EXPECT_EQ(loads, 2);
}

// The add-in's class: exposed and not creatable, with the methods that
// other workbooks call, each forwarding to its DblBridge procedure, and
// every one that reaches the library loading it first.
TEST(VbaWorkbookModules, TheAddInsClassForwardsEveryMethod) {
  const std::string text = source("DblBridgeShared.cls");
  for (const char *attribute :
       {"\r\nAttribute VB_Name = \"DblBridgeShared\"\r\n", "\r\nAttribute VB_Exposed = True\r\n",
        "\r\nAttribute VB_Creatable = False\r\n", "\r\nAttribute VB_PredeclaredId = False\r\n"}) {
    EXPECT_NE(text.find(attribute), std::string::npos) << attribute;
  }
  const Module shared = classModule("DblBridgeShared.cls");
  const struct {
    const char *method;
    const char *forwardsTo;
    bool loads;
  } methods[] = {{"Receive", "DblBridgeReceive", true},
                 {"Deliver", "DblBridgeDeliver", true},
                 {"TriggerWrite", "DblBridgeTriggerWrite", true},
                 {"TriggerRead", "DblBridgeTriggerRead", true},
                 {"ReadBuffer", "DblBridgeReadBuffer", false},
                 {"WriteBuffer", "DblBridgeWriteBuffer", false},
                 {"SelfTest", "DblBridgeSelfTest", true},
                 {"ModulePath", "EnsureAddInLoaded", true}};
  std::set<std::string> publicNames;
  for (const auto &[key, item] : shared.procedures) {
    if (sameWord(item.headers.front().scope, "Public")) {
      publicNames.insert(item.name);
    }
  }
  std::set<std::string> expectedNames;
  for (const auto &m : methods) {
    SCOPED_TRACE(m.method);
    expectedNames.insert(m.method);
    const Procedure *item = shared.procedure(m.method);
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->body.empty());
    bool forwards = false;
    for (const Line &line : item->body) {
      forwards = forwards || std::regex_search(
                                 line.bare, std::regex("\\b" + std::string(m.forwardsTo) + "\\b"));
    }
    EXPECT_TRUE(forwards);
    EXPECT_EQ(item->body.front().code == "EnsureAddInLoaded", m.loads);
  }
  EXPECT_EQ(publicNames, expectedNames);
}

// The add-in's entry point: one public function that returns the one
// instance and loads nothing.
TEST(VbaWorkbookModules, SharedBridgeReturnsOneInstanceAndLoadsNothing) {
  const Module entry = parseModule(source("AddInEntry.bas"));
  std::set<std::string> publicNames;
  for (const auto &[key, item] : entry.procedures) {
    if (!sameWord(item.headers.front().scope, "Private")) {
      publicNames.insert(item.name);
    }
  }
  EXPECT_EQ(publicNames, std::set<std::string>{"SharedBridge"});
  const Procedure *item = entry.procedure("SharedBridge");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(sameWord(item->headers.front().result, "DblBridgeShared"));
  EXPECT_TRUE(entry.reachable("SharedBridge").size() == 1u);
  for (const Line &line : item->body) {
    EXPECT_FALSE(std::regex_search(line.bare, std::regex(R"(\bDblBridge(?!Shared\b)\w*)")))
        << line.code;
  }
  EXPECT_EQ(linesMatching(entry, std::regex(R"(\bNew DblBridgeShared\b)")).size(), 1u);
}

// The guide's add-in section lists every public method of the class, and
// its timing section the number of elements that each timing handles.
TEST(VbaWorkbookModules, TheGuideDescribesTheClassAndTheTimingAsWritten) {
  const std::string guide = readFile(DBLBRIDGE_VBA_GUIDE);
  const std::string text = source("DblBridgeShared.cls");
  const Module shared = parseModule(text.substr(text.find("\r\nEND\r\n") + 7));
  int listed = 0;
  for (const auto &[key, item] : shared.procedures) {
    if (sameWord(item.headers.front().scope, "Public")) {
      const bool named = guide.find("`" + item.name + "(") != std::string::npos ||
                         guide.find("| `" + item.name + "` |") != std::string::npos;
      EXPECT_TRUE(named) << item.name << " is not in the guide's table of the add-in's methods";
      ++listed;
    }
  }
  EXPECT_EQ(listed, 8);

  std::smatch constant;
  ASSERT_TRUE(std::regex_search(demo().raw, constant,
                                std::regex(R"(Private Const TIMED_ELEMENTS As Long = (\d+))")));
  // The digits in groups of three, as the guide writes a number.
  const std::string digits = constant[1];
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  EXPECT_NE(guide.find("until it has handled " + grouped + " elements"), std::string::npos)
      << grouped;
}

} // namespace
