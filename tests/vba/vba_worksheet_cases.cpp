// Checks that no Public Function of vba/DblBridge.bas can bring Office down
// from a worksheet cell. Excel offers every Public Function of a standard
// module as a worksheet function (an add-in's even to workbooks without
// macros), so a formula can pass any number where a procedure or a buffer
// address is expected, or any folder to load a module from. Each Public
// Function that takes an address (a LongPtr in the VBA7 form) or loads a
// module must refuse to run from a formula before it does anything else;
// the procedures that the module hands to the library by AddressOf must be
// Private; the refusal must be late-bound, since Word and Access have no
// Application.Caller and would not compile it; and the guide's table of the
// guard must say that only the callers that VBA code has, and hosts without
// a Caller, go on (LibreOffice runs the guard with each of them).
#include "vba_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vba;

const char *const kGuard = "RefuseWorksheetCall";

bool takesAnAddress(const Procedure &item) {
  return std::any_of(item.headers.begin(), item.headers.end(), [](const Header &header) {
    return header.branch == Branch::Vba7 &&
           std::any_of(header.params.begin(), header.params.end(),
                       [](const Param &param) { return sameWord(param.type, "LongPtr"); });
  });
}

// Whether the procedure, or one that it calls, loads a module by name.
bool loadsAModule(const Procedure &item) {
  const Module &module = dblBridgeModule();
  std::set<std::string> loaders;
  for (const Declare &declare : module.declares) {
    if (declare.alias.rfind("LoadLibrary", 0) == 0) {
      loaders.insert(lower(declare.name));
    }
  }
  const std::regex word(R"(\b\w+\b)");
  for (const std::string &name : module.reachable(item.name)) {
    for (const Line &line : module.procedure(name)->body) {
      for (std::sregex_iterator it(line.bare.begin(), line.bare.end(), word), end; it != end;
           ++it) {
        if (loaders.count(lower(it->str())) != 0) {
          return true;
        }
      }
    }
  }
  return false;
}

bool isPublicFunction(const Procedure &item) {
  return std::any_of(item.headers.begin(), item.headers.end(), [](const Header &header) {
    // A procedure without a scope keyword is Public in a standard module.
    return sameWord(header.kind, "Function") && !sameWord(header.scope, "Private");
  });
}

// The first statement of the body that is not a declaration.
const Line *firstStatement(const Procedure &item) {
  static const std::regex declaration(R"(^(Dim|Static|Const)\s)", std::regex::icase);
  for (const Line &line : item.body) {
    if (!std::regex_search(line.code, declaration)) {
      return &line;
    }
  }
  return nullptr;
}

TEST(VbaWorksheet, EveryPublicFunctionThatTakesAnAddressOrLoadsRefusesACell) {
  const Module &module = dblBridgeModule();
  int guarded = 0;
  int loaders = 0;
  for (const auto &[key, item] : module.procedures) {
    const bool loads = loadsAModule(item);
    if (!isPublicFunction(item) || !(takesAnAddress(item) || loads)) {
      continue;
    }
    ++guarded;
    loaders += loads ? 1 : 0;
    const Line *first = firstStatement(item);
    ASSERT_NE(first, nullptr) << item.name << " has an empty body";
    const std::regex guard(std::string("^") + kGuard + R"re(\s+"([^"]*)"$)re", std::regex::icase);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(first->code, m, guard) && m[1] == item.name)
        << item.name << " is offered to worksheet cells and takes an address or loads a module, "
        << "but line " << first->number << " runs before any " << kGuard << " \"" << item.name
        << "\": " << first->code;
  }
  EXPECT_GT(guarded, loaders) << "no Public Function takes an address: nothing was checked";
  EXPECT_GT(loaders, 0) << "no Public Function loads a module: nothing was checked";
}

// A procedure for the library is called with an address by the library; as
// a Public Function a formula could call it with any number.
TEST(VbaWorksheet, ProceduresForTheLibraryArePrivate) {
  const Module &module = dblBridgeModule();
  const std::regex addressOf(R"(\bAddressOf\s+(\w+))", std::regex::icase);
  std::set<std::string> named;
  for (const Line &line : module.lines) {
    for (std::sregex_iterator it(line.bare.begin(), line.bare.end(), addressOf), end; it != end;
         ++it) {
      named.insert(lower((*it)[1]));
    }
  }
  ASSERT_FALSE(named.empty()) << "the module passes no procedure by AddressOf";
  for (const std::string &name : named) {
    const Procedure *item = module.procedure(name);
    ASSERT_NE(item, nullptr) << "AddressOf " << name << ": not a procedure of the module";
    for (const Header &header : item->headers) {
      EXPECT_TRUE(sameWord(header.scope, "Private"))
          << "line " << header.line << ": " << item->name
          << " is passed by AddressOf and is not Private";
    }
  }
}

// The guard asks the host who called, through an Object variable: the
// lookup happens at run time, so the module compiles where Application has
// no Caller.
TEST(VbaWorksheet, TheGuardIsLateBound) {
  const Module &module = dblBridgeModule();
  const Procedure *guard = module.procedure(kGuard);
  ASSERT_NE(guard, nullptr) << kGuard << " is not in the module";
  for (const Header &header : guard->headers) {
    EXPECT_TRUE(sameWord(header.scope, "Private") && sameWord(header.kind, "Sub"))
        << "line " << header.line << ": " << kGuard << " is not a Private Sub";
  }
  std::set<std::string> objects;
  std::string host;
  int asked = 0;
  const std::regex objectDim(R"(^Dim\s+(\w+)\s+As\s+Object$)", std::regex::icase);
  const std::regex bound(R"(^Set\s+(\w+)\s*=\s*Application$)", std::regex::icase);
  const std::regex caller(R"(\bTypeName\((\w+)\.Caller\))", std::regex::icase);
  for (const Line &line : guard->body) {
    std::smatch m;
    if (std::regex_match(line.code, m, objectDim)) {
      objects.insert(lower(m[1]));
    } else if (std::regex_match(line.code, m, bound)) {
      EXPECT_EQ(objects.count(lower(m[1])), 1u)
          << "line " << line.number << ": " << m[1] << " is not declared As Object";
      host = lower(m[1]);
    } else if (std::regex_search(line.code, m, caller)) {
      EXPECT_EQ(lower(m[1]), host)
          << "line " << line.number << " asks " << m[1] << ", not the late-bound Application";
      ++asked;
    }
  }
  EXPECT_FALSE(host.empty()) << kGuard << " never sets an Object to Application";
  EXPECT_EQ(asked, 1) << kGuard << " does not ask TypeName(<Object>.Caller) once";
}

// ---------------------------------------------------------------------------
// The guard's verdicts as the guide's table gives them, for each kind of
// caller: what TypeName(Application.Caller) gives, or the error that asking
// for it raises. The guard itself is run with these callers in LibreOffice
// (tests/vba/libreoffice/module_decisions.py, "The guard: who called").

enum class Verdict { Allowed, Refused, Unreadable };

std::string verdictName(Verdict verdict) {
  switch (verdict) {
  case Verdict::Allowed:
    return "goes on";
  case Verdict::Refused:
    return "refused";
  case Verdict::Unreadable:
    return "unreadable";
  }
  return "";
}

struct Probe {
  const char *calledFrom;
  long error;       // what asking for Application.Caller raises; 0 for none
  const char *kind; // TypeName of what it returns, when it raises nothing
  Verdict expected;
  // For a shape: "module" when its macro text names one of the module's
  // procedures and the active file is not the project's own, else whether
  // the active file may run macros of its own ("macros" or "none"); "" where
  // they are not asked.
  const char *activeFile = "";
};

// From Excel's documentation of Application.Caller and from the hosts that
// have none. Only what VBA code itself sees goes on.
const Probe kProbes[] = {
    {"the Immediate window, F5, the Macro dialog, an event, a UserForm, OnTime, Run", 0, "Error",
     Verdict::Allowed},
    {"a shape or a button of a file with macros naming another macro, Auto_Open", 0, "String",
     Verdict::Allowed, "macros"},
    {"a shape or a button of another file whose macro names the module itself", 0, "String",
     Verdict::Refused, "module"},
    {"a shape or a button of a file without macros", 0, "String", Verdict::Refused, "none"},
    {"an old menu command", 0, "Variant()", Verdict::Refused},
    {"a formula in a cell, an array formula", 0, "Range", Verdict::Refused},
    {"nothing at all", 0, "Nothing", Verdict::Refused},
    {"a shape given as an object", 0, "Shape", Verdict::Refused},
    {"a chart", 0, "ChartObject", Verdict::Refused},
    {"a name", 0, "Name", Verdict::Refused},
    {"an empty value", 0, "Empty", Verdict::Refused},
    {"a number", 0, "Double", Verdict::Refused},
    {"an array of strings", 0, "String()", Verdict::Refused},
    {"a type spelt in another case", 0, "error", Verdict::Refused},
    {"Word, Access, PowerPoint, Outlook: no Caller", 438, "", Verdict::Allowed},
    {"no object", 91, "", Verdict::Refused},
    {"a type mismatch", 13, "", Verdict::Refused},
    {"an application-defined error", 1004, "", Verdict::Refused},
    {"an invalid call", 5, "", Verdict::Refused},
    {"object required", 424, "", Verdict::Refused},
};

// The guide's table of the guard: | Called from | `TypeName(Application.Caller)` | The call |
struct GuideTable {
  std::map<std::string, Verdict> kinds;
  std::map<long, Verdict> errors;
  std::optional<Verdict> otherKind;
  std::optional<Verdict> otherError;
  int rows = 0;

  std::optional<Verdict> verdictFor(const Probe &probe) const {
    if (probe.error == 0) {
      auto found = kinds.find(std::string(probe.kind) + "|" + probe.activeFile);
      if (found == kinds.end()) {
        found = kinds.find(std::string(probe.kind) + "|");
      }
      return found != kinds.end() ? std::optional<Verdict>(found->second) : otherKind;
    }
    const auto found = errors.find(probe.error);
    return found != errors.end() ? std::optional<Verdict>(found->second) : otherError;
  }
};

GuideTable guideTable(std::vector<std::string> &problems) {
  std::istringstream guide(readFile(DBLBRIDGE_VBA_GUIDE));
  GuideTable table;
  bool inTable = false;
  const std::regex row(R"(^\|([^|]*)\|([^|]*)\|([^|]*)\|$)");
  for (std::string line; std::getline(guide, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) {
      inTable = false;
      continue;
    }
    if (trim(m[2]) == "`TypeName(Application.Caller)`") {
      inTable = true;
      continue;
    }
    if (!inTable || trim(m[2]).rfind("---", 0) == 0) {
      continue;
    }
    const std::string kind = trim(m[2]);
    const std::string said = trim(m[3]);
    Verdict verdict = Verdict::Unreadable;
    if (said == "goes on") {
      verdict = Verdict::Allowed;
    } else if (said == "refused") {
      verdict = Verdict::Refused;
    } else {
      problems.push_back("the guide's verdict '" + said + "'");
    }
    ++table.rows;
    std::smatch k;
    if (std::regex_match(kind, k, std::regex(R"(^`([^`]+)`(.*)$)"))) {
      // "`String`, the active file has macros", "... has none" and "... names
      // the module" are three rows.
      const std::string rest = k[2];
      const std::string activeFile = rest.find("names the module") != std::string::npos ? "module"
                                     : rest.find("has macros") != std::string::npos     ? "macros"
                                     : rest.find("has none") != std::string::npos       ? "none"
                                                                                        : "";
      table.kinds[std::string(k[1]) + "|" + activeFile] = verdict;
    } else if (std::regex_match(kind, k, std::regex(R"(^error (\d+).*$)"))) {
      table.errors[std::stol(k[1])] = verdict;
    } else if (kind == "any other type") {
      table.otherKind = verdict;
    } else if (kind == "any other error") {
      table.otherError = verdict;
    } else {
      problems.push_back("the guide's caller type '" + kind + "'");
    }
  }
  return table;
}

TEST(VbaWorksheet, TheGuideLetsOnlyVbaCodeThroughTheGuard) {
  std::vector<std::string> guideProblems;
  const GuideTable table = guideTable(guideProblems);
  EXPECT_GT(table.rows, 0) << "docs/vba.md has no table of the guard";
  for (const std::string &problem : guideProblems) {
    ADD_FAILURE() << problem;
  }
  for (const Probe &probe : kProbes) {
    const std::string what =
        std::string(probe.calledFrom) + " (" +
        (probe.error != 0 ? "error " + std::to_string(probe.error) : std::string(probe.kind)) + ")";
    const std::optional<Verdict> said = table.verdictFor(probe);
    EXPECT_TRUE(said.has_value()) << "the guide's table has no row for " << what;
    if (said) {
      EXPECT_EQ(verdictName(*said), verdictName(probe.expected)) << "the guide, for " << what;
    }
  }
}

// The guard refuses a shape of another file whose macro text names one of
// the module's procedures; the names it looks for must be all of its Public
// ones, since any of them may lead to a guarded call.
TEST(VbaWorksheet, TheShapeCheckLooksForEveryPublicProcedure) {
  const std::regex listed(R"(^Private\s+Const\s+MODULE_PROCEDURES\s+As\s+String\s*=\s*(.+)$)",
                          std::regex::icase);
  const std::regex literal(R"re("([^"]*)")re");
  std::optional<std::string> text;
  for (const Line &line : dblBridgeModule().lines) {
    std::smatch m;
    if (std::regex_match(line.code, m, listed)) {
      const std::string expression = m[1];
      EXPECT_TRUE(std::regex_match(expression, std::regex(R"(^"[^"]*"(\s*&\s*"[^"]*")*$)")))
          << "line " << line.number << ": not a joining of literals";
      text.emplace();
      for (auto it = std::sregex_iterator(expression.begin(), expression.end(), literal);
           it != std::sregex_iterator(); ++it) {
        *text += (*it)[1];
      }
    }
  }
  ASSERT_TRUE(text.has_value()) << "the module has no MODULE_PROCEDURES";
  std::set<std::string> names;
  std::istringstream words(*text);
  for (std::string word; words >> word;) {
    EXPECT_TRUE(names.insert(word).second) << word << " is listed twice";
  }
  std::set<std::string> publicOnes;
  for (const auto &[key, item] : dblBridgeModule().procedures) {
    if (std::any_of(item.headers.begin(), item.headers.end(),
                    [](const Header &header) { return sameWord(header.scope, "Public"); })) {
      publicOnes.insert(item.name);
    }
  }
  EXPECT_GE(publicOnes.size(), 9u) << "the module's Public procedures were not all found";
  EXPECT_EQ(names, publicOnes) << "MODULE_PROCEDURES is not the module's Public procedures, as "
                                  "they are spelt";
  for (const char *guarded : {"DblBridgeLoad", "DblBridgeTriggerWrite", "DblBridgeTriggerRead"}) {
    EXPECT_EQ(names.count(guarded), 1u) << guarded << " is not looked for";
  }
}

// Application.Anything, written out, binds when the module compiles: a
// member that only Excel has stops the module compiling in Word or Access.
TEST(VbaWorksheet, NoCodeBindsToAnApplicationMember) {
  const std::regex member(R"(\bApplication\.\w)", std::regex::icase);
  for (const Line &line : dblBridgeModule().lines) {
    EXPECT_FALSE(std::regex_search(line.bare, member))
        << "line " << line.number << " binds to a member of one Office application: " << line.code;
  }
}

} // namespace
