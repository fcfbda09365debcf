// Checks vba/DblBridge.bas, the module that VBA developers import into
// Office, against include/dblbridge.h. Its Declare statements for
// dblbridge.dll must name the four exports with the argument kinds and the
// result that the header gives them, both in the VBA7 form (PtrSafe, LongPtr
// for a procedure's address) and in the older form (Long for the address),
// each under an Alias that spells the export exactly, and the module must be
// a file the VBA editor imports as it stands.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace vba;

// The four operations of the library, by their exported names.
constexpr std::array<const char *, 4> kExports = {"receiveVBA", "deliverVBA", "trigger_writeVBA",
                                                  "trigger_readVBA"};

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// The header: the four DBLBRIDGE_API declarations.

struct CParam {
  std::string type; // without const and without the star
  bool pointer = false;
  std::string name;
};

struct CExport {
  std::string name;
  std::string result;
  std::vector<CParam> params;
};

std::vector<CExport> parseHeader(const std::string &text) {
  const std::string code =
      std::regex_replace(text, std::regex(R"(/\*[^*]*\*+(?:[^/*][^*]*\*+)*/|//[^\n]*)"), " ");
  const std::regex declaration(
      R"(DBLBRIDGE_API\s+(\w+)\s+DBLBRIDGE_CALL\s+(\w+)\s*\(([^)]*)\)\s*;)");
  const std::regex parameter(R"(^(?:const\s+)?(\w+)\s*(\*?)\s*(\w+)$)");
  std::vector<CExport> exports;
  for (std::sregex_iterator it(code.begin(), code.end(), declaration), end; it != end; ++it) {
    CExport item{(*it)[2], (*it)[1], {}};
    std::stringstream list((*it)[3].str());
    for (std::string piece; std::getline(list, piece, ',');) {
      std::smatch m;
      const std::string p = trim(piece);
      if (std::regex_match(p, m, parameter)) {
        item.params.push_back({m[1], m[2].length() > 0, m[3]});
      } else {
        item.params.push_back({"unparsed: " + p, false, ""});
      }
    }
    exports.push_back(item);
  }
  return exports;
}

const std::vector<CExport> &header() {
  static const std::vector<CExport> exports = parseHeader(readFile(DBLBRIDGE_HEADER));
  return exports;
}

std::vector<const Declare *> libraryDeclares(Branch branch) {
  std::vector<const Declare *> found;
  for (const Declare &item : dblBridgeModule().declares) {
    if (item.branch == branch && sameWord(item.lib, "dblbridge.dll")) {
      found.push_back(&item);
    }
  }
  return found;
}

// The VBA form of a header parameter, or nothing when the header uses a type
// that VBA has no Declare form for here. Its name is the module's own: a
// Declare's parameter names do not reach the library, and the header's
// (source, target) are words that the editor would re-case in the user's
// code.
std::optional<Param> vbaForm(const CParam &param, Branch branch) {
  if (param.type == "double" && param.pointer) {
    return Param{"ByRef", "", false, "Double"};
  }
  if (param.type == "int32_t" && !param.pointer) {
    return Param{"ByVal", "", false, "Long"};
  }
  if (param.type == "ArrayCallback" && !param.pointer) {
    return Param{"ByVal", "", false, branch == Branch::Vba7 ? "LongPtr" : "Long"};
  }
  return std::nullopt;
}

std::string describe(const Param &param) {
  return param.passing + " " + (param.name.empty() ? "..." : param.name) + " As " + param.type;
}

// ---------------------------------------------------------------------------

TEST(VbaModule, ImportsAsAStandardModule) {
  const Module &module = dblBridgeModule();
  ASSERT_FALSE(module.physical.empty()) << "cannot read " << DBLBRIDGE_VBA_MODULE;
  EXPECT_EQ(module.physical.front(), "Attribute VB_Name = \"DblBridge\"");

  // The editor reads the file in the ANSI code page, one CR LF per line.
  for (std::size_t i = 0; i < module.raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(module.raw[i]);
    ASSERT_LT(c, 0x80) << "a byte outside ASCII at offset " << i;
    if (c == '\n') {
      ASSERT_TRUE(i > 0 && module.raw[i - 1] == '\r') << "a bare LF at offset " << i;
    }
  }
  EXPECT_TRUE(module.raw.size() >= 2 && module.raw.substr(module.raw.size() - 2) == "\r\n")
      << "the last line must end in CR LF";

  // Option Explicit comes before any other code.
  const auto first = std::find_if(module.lines.begin(), module.lines.end(), [](const Line &line) {
    return !std::regex_search(line.code, std::regex(R"(^Attribute\s)", std::regex::icase));
  });
  ASSERT_NE(first, module.lines.end());
  EXPECT_TRUE(std::regex_match(first->code, std::regex(R"(Option\s+Explicit)", std::regex::icase)))
      << "line " << first->number << " is the first code line: " << first->code;
}

TEST(VbaModule, ConditionalBlocksAreBalanced) {
  const Module &module = dblBridgeModule();
  for (const std::string &problem : module.blockProblems) {
    ADD_FAILURE() << problem;
  }
  EXPECT_GT(module.vba7Blocks, 0) << "no #If VBA7 Then block";
}

// Older VBA knows neither PtrSafe nor the pointer-sized types, so they may
// appear only where VBA7 alone compiles the line.
TEST(VbaModule, PointerSizedTypesOnlyWhereVba7Compiles) {
  const std::regex vba7Words(R"(\b(PtrSafe|LongPtr|LongLong|CLngPtr|CLngLng)\b)",
                             std::regex::icase);
  int uses = 0;
  for (const Line &line : dblBridgeModule().lines) {
    if (std::regex_search(line.bare, vba7Words)) {
      ++uses;
      EXPECT_TRUE(line.vba7Only) << "line " << line.number
                                 << " is compiled by older VBA too: " << line.code;
    }
  }
  EXPECT_GT(uses, 0) << "no LongPtr anywhere: the module has no 64-bit form";
}

// Every Declare sits in one of the two branches of an #If VBA7, PtrSafe in
// the first, and the other branch declares the same procedures with Long
// where VBA7 has LongPtr.
TEST(VbaModule, BothBranchesDeclareTheSameProcedures) {
  const Module &module = dblBridgeModule();
  for (const std::string &problem : module.declareProblems) {
    ADD_FAILURE() << problem;
  }
  auto older = [](const std::string &type) {
    return sameWord(type, "LongPtr") ? std::string("long") : lower(type);
  };
  std::map<Branch, std::map<std::string, std::string>> signatures;
  for (const Declare &item : module.declares) {
    const std::string at = "line " + std::to_string(item.line) + ": " + item.name;
    if (item.branch != Branch::Vba7 && item.branch != Branch::Older) {
      ADD_FAILURE() << at << " is declared outside the two branches of #If VBA7 ("
                    << branchName(item.branch) << ")";
      continue;
    }
    EXPECT_EQ(item.ptrSafe, item.branch == Branch::Vba7)
        << at << ": PtrSafe belongs to the VBA7 branch and only there";
    std::string signature = lower(item.kind) + " " + lower(item.lib) + " " + item.alias + " (";
    for (const Param &param : item.params) {
      signature += lower(param.passing) + " " + lower(param.name) + " " + older(param.type) + ",";
    }
    signature += ") " + older(item.result);
    EXPECT_TRUE(signatures[item.branch].emplace(item.name, signature).second)
        << at << " is declared twice in the " << branchName(item.branch) << " branch";
  }
  EXPECT_EQ(signatures[Branch::Vba7], signatures[Branch::Older]);
}

TEST(VbaModule, LibraryDeclaresNameExactlyTheFourExports) {
  const std::vector<std::string> expected(kExports.begin(), kExports.end());
  std::vector<std::string> declared;
  for (const CExport &item : header()) {
    declared.push_back(item.name);
  }
  ASSERT_EQ(sorted(declared), sorted(expected)) << "the exports of " << DBLBRIDGE_HEADER;

  for (Branch branch : {Branch::Vba7, Branch::Older}) {
    std::vector<std::string> names;
    for (const Declare *item : libraryDeclares(branch)) {
      names.push_back(item->alias);
    }
    EXPECT_EQ(sorted(names), sorted(expected)) << "in the " << branchName(branch) << " branch";
  }
}

// The editor gives an identifier one spelling throughout a project, and a
// Declare without an Alias looks its own name up, case-sensitively. So every
// Declare names its export in an Alias string, exactly as the library or
// Windows spells it, under a name of the module's own that the code calls.
TEST(VbaModule, EveryDeclareNamesItsExportInAnAlias) {
  const std::map<std::string, std::set<std::string>> exportsOf = {
      {"dblbridge.dll", {kExports.begin(), kExports.end()}},
      {"kernel32",
       {"CloseHandle", "CreateFileW", "FormatMessageW", "FreeLibrary", "GetFileAttributesW",
        "GetFileInformationByHandle", "GetFullPathNameW", "GetModuleFileNameW", "GetModuleHandleW",
        "LoadLibraryW", "ReadFile", "RtlMoveMemory", "SetThreadErrorMode", "VirtualQuery"}}};
  const Module &module = dblBridgeModule();
  ASSERT_FALSE(module.declares.empty());
  std::set<int> declareLines;
  for (const Declare &item : module.declares) {
    declareLines.insert(item.line);
  }
  for (const Declare &item : module.declares) {
    const std::string at = "line " + std::to_string(item.line) + ": " + item.name;
    const auto lib = exportsOf.find(lower(item.lib));
    ASSERT_NE(lib, exportsOf.end()) << at << " declares from an unexpected library " << item.lib;
    EXPECT_EQ(lib->second.count(item.alias), 1u)
        << at << ": Alias \"" << item.alias << "\" is not an export of " << item.lib
        << " as it spells it";
    EXPECT_FALSE(sameWord(item.name, item.alias))
        << at << " is named after its export, so re-casing the name reads as the export's";
    const std::regex use("\\b" + item.name + "\\b", std::regex::icase);
    const bool called =
        std::any_of(module.lines.begin(), module.lines.end(), [&](const Line &line) {
          return declareLines.count(line.number) == 0 && std::regex_search(line.bare, use);
        });
    EXPECT_TRUE(called) << at << " is never called";
  }
}

// Outside the Alias strings and the comments, no code spells an export name:
// no identifier that the editor could re-case stands for one.
TEST(VbaModule, ExportNamesAppearOnlyInAliases) {
  for (const Line &line : dblBridgeModule().lines) {
    for (const char *name : kExports) {
      EXPECT_FALSE(std::regex_search(
          line.bare, std::regex(std::string("\\b") + name + "\\b", std::regex::icase)))
          << "line " << line.number << " names " << name << " in code: " << line.code;
    }
  }
}

class DeclareMatchesHeader : public ::testing::TestWithParam<std::tuple<const char *, Branch>> {};

TEST_P(DeclareMatchesHeader, InArgumentsAndResult) {
  const std::string name = std::get<0>(GetParam());
  const Branch branch = std::get<1>(GetParam());

  const auto &exports = header();
  const auto c = std::find_if(exports.begin(), exports.end(),
                              [&](const CExport &item) { return item.name == name; });
  ASSERT_NE(c, exports.end()) << name << " is not declared in " << DBLBRIDGE_HEADER;
  const auto declares = libraryDeclares(branch);
  const auto vba = std::find_if(declares.begin(), declares.end(),
                                [&](const Declare *item) { return item->alias == name; });
  ASSERT_NE(vba, declares.end()) << "no Declare of " << name << " in the " << branchName(branch)
                                 << " branch";
  const Declare &item = **vba;

  ASSERT_EQ(c->result, "int32_t") << "a result type with no VBA form here";
  EXPECT_TRUE(sameWord(item.kind, "Function") && sameWord(item.result, "Long"))
      << "line " << item.line << ": " << name << " returns a 32-bit integer: Function ... As Long";
  ASSERT_EQ(item.params.size(), c->params.size()) << "line " << item.line;
  for (std::size_t i = 0; i < c->params.size(); ++i) {
    const std::optional<Param> want = vbaForm(c->params[i], branch);
    ASSERT_TRUE(want.has_value()) << "the header's parameter " << c->params[i].type << " "
                                  << c->params[i].name << " has no VBA form here";
    const Param &got = item.params[i];
    EXPECT_TRUE(sameWord(got.passing, want->passing) && sameWord(got.type, want->type))
        << "line " << item.line << ", parameter " << i + 1 << " of " << name << ": "
        << describe(got) << ", expected " << describe(*want);
  }
}

std::vector<std::tuple<const char *, Branch>> exportsInBothBranches() {
  std::vector<std::tuple<const char *, Branch>> cases;
  for (const char *name : kExports) {
    cases.emplace_back(name, Branch::Vba7);
    cases.emplace_back(name, Branch::Older);
  }
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<DeclareMatchesHeader::ParamType> &test) {
  return std::string(std::get<0>(test.param)) + "_" + branchName(std::get<1>(test.param));
}

INSTANTIATE_TEST_SUITE_P(FourExports, DeclareMatchesHeader,
                         ::testing::ValuesIn(exportsInBothBranches()), caseName);

} // namespace
