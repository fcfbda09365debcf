// Checks vba/DblBridge.bas, the module that VBA developers import into
// Office, against include/dblbridge.h. Its Declare statements for
// dblbridge.dll must name the four exports with the argument kinds and the
// result that the header gives them, both in the VBA7 form (PtrSafe, LongPtr
// for a procedure's address) and in the older form (Long for the address),
// and the module must be a file the VBA editor imports as it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The four operations of the library, by their exported names.
constexpr std::array<const char *, 4> kExports = {"receiveVBA", "deliverVBA", "trigger_writeVBA",
                                                  "trigger_readVBA"};

std::string readFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool sameWord(const std::string &a, const std::string &b) { return lower(a) == lower(b); }

std::string trim(const std::string &text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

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

// ---------------------------------------------------------------------------
// The VBA module: logical lines (continuations joined, comments removed),
// each with the conditional-compilation branches it sits in.

// Which VBA compiles a Declare: VBA7 only (the Then part of #If VBA7), the
// older VBA only (its #Else), every VBA (outside any #If), or some other
// condition.
enum class Branch { Vba7, Older, Always, Other };

std::string branchName(Branch branch) {
  switch (branch) {
  case Branch::Vba7:
    return "VBA7";
  case Branch::Older:
    return "older";
  case Branch::Always:
    return "unconditional";
  case Branch::Other:
    return "other";
  }
  return "";
}

struct Line {
  int number = 0;   // first physical line, from 1
  std::string code; // comments removed, trimmed
  std::string bare; // the same with string literals emptied
  Branch branch = Branch::Always;
  bool vba7Only = false; // inside the Then part of some #If VBA7
};

struct VbaParam {
  std::string passing;
  std::string name;
  std::string type;
};

struct VbaDeclare {
  int line = 0;
  Branch branch = Branch::Always;
  bool ptrSafe = false;
  std::string kind; // Function or Sub
  std::string name;
  std::string lib;
  std::string alias;
  std::string result;
  std::vector<VbaParam> params;

  // The name looked up in the library.
  const std::string &entry() const { return alias.empty() ? name : alias; }
};

struct Module {
  std::string raw;
  std::vector<std::string> physical; // line ends removed
  std::vector<Line> lines;
  std::vector<VbaDeclare> declares;
  std::vector<std::string> blockProblems;
  std::vector<std::string> declareProblems;
  int vba7Blocks = 0;
};

// Removes a comment (from a ' outside a string, or a leading Rem) and, for
// `bare`, the contents of string literals.
void splitCode(const std::string &text, std::string &code, std::string &bare) {
  code.clear();
  bare.clear();
  bool inString = false;
  for (char c : text) {
    if (c == '"') {
      inString = !inString;
    } else if (c == '\'' && !inString) {
      break;
    }
    code += c;
    if (!inString || c == '"') {
      bare += c;
    }
  }
  code = trim(code);
  bare = trim(bare);
  if (std::regex_search(code, std::regex(R"(^rem(\s|$))", std::regex::icase))) {
    code.clear();
    bare.clear();
  }
}

struct Frame {
  bool vba7 = false;
  int part = 0; // 0 Then, 1 #ElseIf, 2 #Else
  int line = 0;
};

void placeInBranches(Line &line, const std::vector<Frame> &frames) {
  bool vba7 = false;
  bool older = false;
  bool other = false;
  for (const Frame &frame : frames) {
    if (frame.vba7 && frame.part == 0) {
      vba7 = true;
    } else if (frame.vba7 && frame.part == 2) {
      older = true;
    } else {
      other = true;
    }
  }
  line.vba7Only = vba7 && !older;
  if (frames.empty()) {
    line.branch = Branch::Always;
  } else if (vba7 && !older && !other) {
    line.branch = Branch::Vba7;
  } else if (older && !vba7 && !other) {
    line.branch = Branch::Older;
  } else {
    line.branch = Branch::Other;
  }
}

void parseDeclare(const Line &line, Module &module) {
  static const std::regex declare(
      R"re(^(?:(?:Public|Private)\s+)?Declare\s+(PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+Lib\s+"([^"]*)")re"
      R"re((?:\s+Alias\s+"([^"]*)")?\s*\(([^)]*)\)(?:\s+As\s+(\w+))?$)re",
      std::regex::icase);
  static const std::regex parameter(R"(^(ByVal|ByRef)\s+(\w+)\s+As\s+(\w+)$)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(line.code, m, declare)) {
    module.declareProblems.push_back("line " + std::to_string(line.number) +
                                     ": unreadable Declare: " + line.code);
    return;
  }
  VbaDeclare item;
  item.line = line.number;
  item.branch = line.branch;
  item.ptrSafe = m[1].matched;
  item.kind = m[2];
  item.name = m[3];
  item.lib = m[4];
  item.alias = m[5];
  item.result = m[7];
  std::stringstream list(m[6].str());
  for (std::string piece; std::getline(list, piece, ',');) {
    std::smatch p;
    const std::string text = trim(piece);
    if (std::regex_match(text, p, parameter)) {
      item.params.push_back({p[1], p[2], p[3]});
    } else {
      module.declareProblems.push_back("line " + std::to_string(line.number) + ": parameter '" +
                                       text + "' lacks ByVal/ByRef or an As type");
    }
  }
  module.declares.push_back(item);
}

Module parseModule(const std::string &raw) {
  Module module;
  module.raw = raw;
  std::stringstream in(raw);
  for (std::string text; std::getline(in, text);) {
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
    module.physical.push_back(text);
  }

  static const std::regex continued(R"(\s_\s*$)");
  static const std::regex ifLine(R"(^#If\s+(.+?)\s+Then$)", std::regex::icase);
  static const std::regex elseIfLine(R"(^#ElseIf\s+(.+?)\s+Then$)", std::regex::icase);
  static const std::regex elseLine(R"(^#Else$)", std::regex::icase);
  static const std::regex endIfLine(R"(^#End\s*If$)", std::regex::icase);
  static const std::regex constLine(R"(^#Const\s)", std::regex::icase);
  static const std::regex declareStart(R"(^(?:(?:Public|Private)\s+)?Declare\s)",
                                       std::regex::icase);

  std::vector<Frame> frames;
  for (std::size_t i = 0; i < module.physical.size(); ++i) {
    Line line;
    line.number = static_cast<int>(i) + 1;
    std::string joined = module.physical[i];
    while (std::regex_search(joined, continued)) {
      if (i + 1 == module.physical.size()) {
        module.blockProblems.push_back("line " + std::to_string(line.number) +
                                       ": the file ends inside a continued line");
        break;
      }
      joined = std::regex_replace(joined, continued, " ") + module.physical[++i];
    }
    splitCode(joined, line.code, line.bare);
    if (line.code.empty()) {
      continue;
    }

    const std::string where = "line " + std::to_string(line.number) + ": ";
    std::smatch m;
    if (line.code[0] == '#') {
      if (std::regex_match(line.code, m, ifLine)) {
        const bool vba7 = sameWord(trim(m[1]), "VBA7");
        module.vba7Blocks += vba7 ? 1 : 0;
        frames.push_back({vba7, 0, line.number});
      } else if (std::regex_match(line.code, elseIfLine)) {
        if (frames.empty() || frames.back().part == 2) {
          module.blockProblems.push_back(where + "#ElseIf without an open #If");
        } else {
          frames.back().part = 1;
        }
      } else if (std::regex_match(line.code, elseLine)) {
        if (frames.empty() || frames.back().part == 2) {
          module.blockProblems.push_back(where + "#Else without an open #If");
        } else {
          frames.back().part = 2;
        }
      } else if (std::regex_match(line.code, endIfLine)) {
        if (frames.empty()) {
          module.blockProblems.push_back(where + "#End If without an open #If");
        } else {
          frames.pop_back();
        }
      } else if (!std::regex_search(line.code, constLine)) {
        module.blockProblems.push_back(where + "unknown directive: " + line.code);
      }
      continue;
    }

    placeInBranches(line, frames);
    if (std::regex_search(line.code, declareStart)) {
      parseDeclare(line, module);
    }
    module.lines.push_back(line);
  }
  for (const Frame &frame : frames) {
    module.blockProblems.push_back("line " + std::to_string(frame.line) + ": #If without #End If");
  }
  return module;
}

const Module &vbaModule() {
  static const Module module = parseModule(readFile(DBLBRIDGE_VBA_MODULE));
  return module;
}

const std::vector<CExport> &header() {
  static const std::vector<CExport> exports = parseHeader(readFile(DBLBRIDGE_HEADER));
  return exports;
}

std::vector<const VbaDeclare *> libraryDeclares(Branch branch) {
  std::vector<const VbaDeclare *> found;
  for (const VbaDeclare &item : vbaModule().declares) {
    if (item.branch == branch && sameWord(item.lib, "dblbridge.dll")) {
      found.push_back(&item);
    }
  }
  return found;
}

// The VBA form of a header parameter, or nothing when the header uses a type
// that VBA has no Declare form for here.
std::optional<VbaParam> vbaForm(const CParam &param, Branch branch) {
  if (param.type == "double" && param.pointer) {
    return VbaParam{"ByRef", param.name, "Double"};
  }
  if (param.type == "int32_t" && !param.pointer) {
    return VbaParam{"ByVal", param.name, "Long"};
  }
  if (param.type == "ArrayCallback" && !param.pointer) {
    return VbaParam{"ByVal", param.name, branch == Branch::Vba7 ? "LongPtr" : "Long"};
  }
  return std::nullopt;
}

std::string describe(const VbaParam &param) {
  return param.passing + " " + param.name + " As " + param.type;
}

// ---------------------------------------------------------------------------

TEST(VbaModule, ImportsAsAStandardModule) {
  const Module &module = vbaModule();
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
  const Module &module = vbaModule();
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
  for (const Line &line : vbaModule().lines) {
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
  const Module &module = vbaModule();
  for (const std::string &problem : module.declareProblems) {
    ADD_FAILURE() << problem;
  }
  auto older = [](const std::string &type) {
    return sameWord(type, "LongPtr") ? std::string("long") : lower(type);
  };
  std::map<Branch, std::map<std::string, std::string>> signatures;
  for (const VbaDeclare &item : module.declares) {
    const std::string at = "line " + std::to_string(item.line) + ": " + item.name;
    if (item.branch != Branch::Vba7 && item.branch != Branch::Older) {
      ADD_FAILURE() << at << " is declared outside the two branches of #If VBA7 ("
                    << branchName(item.branch) << ")";
      continue;
    }
    EXPECT_EQ(item.ptrSafe, item.branch == Branch::Vba7)
        << at << ": PtrSafe belongs to the VBA7 branch and only there";
    std::string signature = lower(item.kind) + " " + lower(item.lib) + " " + item.alias + " (";
    for (const VbaParam &param : item.params) {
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
    for (const VbaDeclare *item : libraryDeclares(branch)) {
      names.push_back(item->entry());
    }
    EXPECT_EQ(sorted(names), sorted(expected)) << "in the " << branchName(branch) << " branch";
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
                                [&](const VbaDeclare *item) { return item->entry() == name; });
  ASSERT_NE(vba, declares.end()) << "no Declare of " << name << " in the " << branchName(branch)
                                 << " branch";
  const VbaDeclare &item = **vba;

  ASSERT_EQ(c->result, "int32_t") << "a result type with no VBA form here";
  EXPECT_TRUE(sameWord(item.kind, "Function") && sameWord(item.result, "Long"))
      << "line " << item.line << ": " << name << " returns a 32-bit integer: Function ... As Long";
  ASSERT_EQ(item.params.size(), c->params.size()) << "line " << item.line;
  for (std::size_t i = 0; i < c->params.size(); ++i) {
    const std::optional<VbaParam> want = vbaForm(c->params[i], branch);
    ASSERT_TRUE(want.has_value()) << "the header's parameter " << c->params[i].type << " "
                                  << c->params[i].name << " has no VBA form here";
    const VbaParam &got = item.params[i];
    EXPECT_TRUE(sameWord(got.passing, want->passing) && sameWord(got.name, want->name) &&
                sameWord(got.type, want->type))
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
