// Checks how DblBridgeLoad in vba/DblBridge.bas looks at the folder it is
// given, as far as the text shows it: forward slashes become backslashes
// first; a web address is refused in words before anything looks at the
// path; the path goes to Windows only through its wide-character calls, so
// that a folder named with characters outside the ANSI code page is the
// folder looked at; a path too long for the loader is reported as such;
// Windows error 126 for a file that is there is reported as a missing
// module that it needs; and a dblbridge.dll that another project loaded is
// used when it has the same bytes and named beside this one when not.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vba;

const Procedure &loader() {
  const Procedure *item = dblBridgeModule().procedure("DblBridgeLoad");
  EXPECT_NE(item, nullptr) << "DblBridgeLoad is not in the module";
  static const Procedure none;
  return item == nullptr ? none : *item;
}

// The first line of the body that matches, or 0.
int firstLine(const Procedure &item, const std::regex &pattern, bool inBare = true) {
  for (const Line &line : item.body) {
    if (std::regex_search(inBare ? line.bare : line.code, pattern)) {
      return line.number;
    }
  }
  return 0;
}

TEST(VbaLoad, RefusesAWebAddressBeforeLookingAtThePath) {
  const Procedure &item = loader();
  // The test of the scheme ignores case (ThisWorkbook.Path may say HTTPS://)
  // and sees the slashes as backslashes, which they have become by then.
  const std::regex schemes(R"re(LCase\$?\(.*"http:\\\\".*LCase\$?\(.*"https:\\\\")re",
                           std::regex::icase);
  const auto test = std::find_if(item.body.begin(), item.body.end(), [&](const Line &line) {
    return std::regex_search(line.code, schemes);
  });
  ASSERT_NE(test, item.body.end()) << "no case-blind test for http:\\ and https:\\";
  ASSERT_NE(test + 1, item.body.end());
  EXPECT_TRUE(std::regex_search(
      (test + 1)->bare, std::regex(R"(^Err\.Raise\s+dblBridgeWebFolder\b)", std::regex::icase)))
      << "line " << (test + 1)->number << " follows the test of the scheme: " << (test + 1)->code;
  const int looked = firstLine(item, std::regex(R"(\bKernel\w+\()", std::regex::icase));
  ASSERT_GT(looked, 0) << "DblBridgeLoad calls no Windows function";
  EXPECT_LT(test->number, looked) << "the path reaches Windows before the web address is refused";
}

// C:/Tools/dblbridge would become C:/Tools/dblbridge\x64\dblbridge.dll:
// the folder's slashes become backslashes before any other use of it. Only
// a plain copy, for the words of the web-address error, may come first.
TEST(VbaLoad, SlashesBecomeBackslashesBeforeAnythingElse) {
  const Procedure &item = loader();
  ASSERT_FALSE(item.headers.empty());
  ASSERT_EQ(item.headers.front().params.size(), 1u);
  const std::string folder = item.headers.front().params.front().name;
  const std::regex named("\\b" + folder + "\\b", std::regex::icase);
  const std::regex replaced("^" + folder + R"re(\s*=\s*Replace\$?\()re" + folder +
                                R"re(\s*,\s*"/"\s*,\s*"\\"\s*\)$)re",
                            std::regex::icase);
  const std::regex copy(R"(^(\w+)\s*=\s*)" + folder + "$", std::regex::icase);
  std::set<std::string> copies;
  bool done = false;
  int slashes = 0;
  for (const Line &line : item.body) {
    slashes += line.code.find("\"/\"") != std::string::npos ? 1 : 0;
    if (done || !std::regex_search(line.bare, named)) {
      continue;
    }
    std::smatch m;
    if (std::regex_match(line.code, replaced)) {
      done = true;
    } else if (std::regex_match(line.bare, m, copy)) {
      copies.insert(lower(m[1]));
    } else {
      ADD_FAILURE() << "line " << line.number << " uses " << folder
                    << " before its slashes become backslashes: " << line.code;
    }
  }
  EXPECT_TRUE(done) << "no " << folder << " = Replace$(" << folder << ", \"/\", \"\\\")";
  EXPECT_EQ(slashes, 1) << "a \"/\" is still tested after the slashes are gone";
  // The copy keeps the folder as given, for the messages only: the web
  // address's Err.Raise, or the one argument of a procedure that does
  // nothing but raise.
  const std::regex webRaise(R"(^Err\.Raise\s+dblBridgeWebFolder\b)", std::regex::icase);
  const std::regex anyRaise(R"(^Err\.Raise\s)", std::regex::icase);
  for (const std::string &name : copies) {
    const std::regex use("\\b" + name + "\\b", std::regex::icase);
    const std::regex handed(R"((?:^|\sThen\s+)(\w+)\s+)" + name + "$", std::regex::icase);
    for (const Line &line : item.body) {
      if (!std::regex_search(line.bare, use) || std::regex_match(line.bare, copy) ||
          std::regex_search(line.bare, std::regex(R"(^Dim\s)", std::regex::icase))) {
        continue;
      }
      std::smatch m;
      const Procedure *raiser = nullptr;
      if (std::regex_search(line.bare, m, handed)) {
        raiser = dblBridgeModule().procedure(m[1]);
      }
      const bool onlyRaises = raiser != nullptr && raiser->body.size() == 1 &&
                              std::regex_search(raiser->body.front().bare, anyRaise);
      EXPECT_TRUE(std::regex_search(line.bare, webRaise) || onlyRaises)
          << "line " << line.number << " uses the folder as given, slashes and all: " << line.code;
    }
  }
}

// Where Windows says a path is not there (2, 3) or too long (206), a path of
// MAX_PATH characters or more is reported as too long, with what to do,
// rather than as missing.
TEST(VbaLoad, APathTooLongForTheLoaderIsReportedAsSuch) {
  const Module &module = dblBridgeModule();
  const Procedure &item = loader();
  std::map<std::string, std::string> constants;
  const std::regex constant(R"(^Private\s+Const\s+(\w+)\s+As\s+Long\s*=\s*(\d+)$)",
                            std::regex::icase);
  for (const Line &line : module.lines) {
    std::smatch m;
    if (std::regex_match(line.code, m, constant)) {
      constants[m[1]] = m[2];
    }
  }
  EXPECT_EQ(constants["MAX_PATH"], "260");
  EXPECT_EQ(constants["ERROR_FILENAME_EXCED_RANGE"], "206");

  // Every Case of a missing path takes 206 too and goes to one procedure.
  const std::regex missingCase(R"(^Case\s.*\b(ERROR_FILE_NOT_FOUND|ERROR_PATH_NOT_FOUND)\b)",
                               std::regex::icase);
  const std::regex call(R"(^(?:If\s.*\sThen\s+)?(\w+)\s+(\w+)$)", std::regex::icase);
  std::set<std::string> reporters;
  int cases = 0;
  for (auto line = item.body.begin(); line != item.body.end(); ++line) {
    if (!std::regex_search(line->bare, missingCase)) {
      continue;
    }
    ++cases;
    for (const char *name :
         {"ERROR_FILE_NOT_FOUND", "ERROR_PATH_NOT_FOUND", "ERROR_FILENAME_EXCED_RANGE"}) {
      EXPECT_NE(line->bare.find(name), std::string::npos)
          << "line " << line->number << " leaves out " << name << ": " << line->code;
    }
    std::smatch m;
    ASSERT_NE(line + 1, item.body.end());
    ASSERT_TRUE(std::regex_match((line + 1)->bare, m, call))
        << "line " << (line + 1)->number << " does not hand the path on: " << (line + 1)->code;
    reporters.insert(lower(m[1]));
  }
  EXPECT_EQ(cases, 2) << "the look at the file and the load each have a Case of a missing path";
  ASSERT_EQ(reporters.size(), 1u) << "missing paths go to more than one procedure";
  const Procedure *reporter = module.procedure(*reporters.begin());
  ASSERT_NE(reporter, nullptr) << *reporters.begin() << " is not in the module";
  ASSERT_GE(reporter->body.size(), 3u);
  const std::string path = reporter->headers.front().params.front().name;
  EXPECT_TRUE(std::regex_match(
      reporter->body[0].bare,
      std::regex("^If\\s+Len\\(" + path + "\\)\\s*>=\\s*MAX_PATH\\s+Then$", std::regex::icase)))
      << "line " << reporter->body[0].number << ": " << reporter->body[0].code;
  EXPECT_TRUE(
      std::regex_search(reporter->body[1].bare,
                        std::regex(R"(^Err\.Raise\s+dblBridgePathTooLong\b)", std::regex::icase)))
      << "line " << reporter->body[1].number << ": " << reporter->body[1].code;
  EXPECT_NE(reporter->body[1].code.find("shorter path"), std::string::npos)
      << "the error does not say what to do: " << reporter->body[1].code;
  // The loader raises a missing file itself only for an empty folder.
  const std::regex missing(R"(^Err\.Raise\s+dblBridgeFileMissing\b)", std::regex::icase);
  for (auto line = item.body.begin(); line != item.body.end(); ++line) {
    if (std::regex_search(line->bare, missing)) {
      ASSERT_NE(line, item.body.begin());
      EXPECT_TRUE(std::regex_search(
          (line - 1)->bare, std::regex(R"(^If\s+Len\(\w+\)\s*=\s*0\s+Then$)", std::regex::icase)))
          << "line " << line->number << " reports a missing file past " << *reporters.begin();
    }
  }
}

// A dblbridge.dll loaded already is the one that every project's Declares
// use. The loader asks for it before it loads anything; when it is there
// it judges whether it is the same file, refuses a different file with an
// error that names both and says whether this project loaded it, and
// otherwise loads (takes a reference on) the loaded one by its own path.
// The load itself runs with the system's error dialogs off.
TEST(VbaLoad, UsesAModuleThatAnotherProjectLoadedOrNamesBoth) {
  const Module &module = dblBridgeModule();
  const Procedure &item = loader();
  const std::regex asked(R"(^(\w+)\s*=\s*KernelModuleHandle\(StrPtr\(\w+\)\)$)", std::regex::icase);
  const std::regex loads(R"(^(\w+)\s*=\s*LoadWithoutDialogs\((\w+),\s*\w+\)$)", std::regex::icase);
  const Line *ask = nullptr;
  const Line *load = nullptr;
  std::string handle;
  std::string loadedPath;
  std::string compared;
  bool refused = false;
  bool switched = false;
  std::string loadedFrom;
  for (const Line &line : item.body) {
    std::smatch m;
    if (ask == nullptr && std::regex_match(line.bare, m, asked)) {
      ask = &line;
      handle = m[1];
    } else if (load == nullptr && std::regex_match(line.bare, m, loads)) {
      load = &line;
      loadedFrom = m[2];
    } else if (ask != nullptr && load == nullptr) {
      if (std::regex_match(line.bare, m,
                           std::regex("^(\\w+)\\s*=\\s*ModuleFilePath\\(" + handle + "\\)$",
                                      std::regex::icase))) {
        loadedPath = m[1];
      } else if (
          std::regex_match(
              line.bare, m,
              std::regex(
                  R"(^If\s+Not\s+SameFile\((\w+),\s*(\w+)\)\s+Then\s+RaiseOtherModule\s+(\w+),\s*(\w+),\s*\((\w+)\s*=\s*mModule\)$)",
                  std::regex::icase))) {
        refused = sameWord(m[2], loadedPath) && sameWord(m[3], m[1]) && sameWord(m[4], m[2]) &&
                  sameWord(m[5], handle);
        compared = m[1];
      } else if (!compared.empty() &&
                 std::regex_match(line.bare,
                                  std::regex("^" + compared + "\\s*=\\s*" + loadedPath + "$",
                                             std::regex::icase))) {
        switched = true;
      }
    }
  }
  ASSERT_NE(ask, nullptr) << "DblBridgeLoad never asks for a loaded dblbridge.dll";
  ASSERT_NE(load, nullptr) << "DblBridgeLoad never loads a module through LoadWithoutDialogs";
  EXPECT_LT(ask->number, load->number) << "it loads before it asks what is loaded";
  EXPECT_FALSE(loadedPath.empty()) << "it never asks Windows for the loaded module's path";
  EXPECT_TRUE(refused) << "no If Not SameFile(path, loaded) Then RaiseOtherModule path, loaded, "
                          "(handle = mModule)";
  EXPECT_TRUE(switched) << "with the same file it does not take the loaded module's path";
  EXPECT_TRUE(sameWord(loadedFrom, compared)) << "it loads " << loadedFrom << ", not " << compared;

  // The load: error mode set, LoadLibraryW of the path, its error read at
  // once, the mode given back; nothing else.
  const Procedure *quiet = module.procedure("LoadWithoutDialogs");
  ASSERT_NE(quiet, nullptr);
  const std::string path = quiet->headers.front().params.front().name;
  const std::vector<std::string> steps = {
      R"(^On\s+Error\s+Resume\s+Next$)",
      R"(^(\w+)\s*=\s*\(KernelSetThreadErrorMode\(SEM_FAILCRITICALERRORS\s+Or\s+SEM_NOOPENFILEERRORBOX,\s*(\w+)\)\s*<>\s*0\)$)",
      R"(^On\s+Error\s+GoTo\s+0$)",
      "^LoadWithoutDialogs\\s*=\\s*KernelLoadLibrary\\(StrPtr\\(" + path + "\\)\\)$",
      R"(^\w+\s*=\s*Err\.LastDllError$)",
      R"(^If\s+(\w+)\s+Then\s+KernelSetThreadErrorMode\s+(\w+),\s*\w+$)"};
  std::vector<const Line *> statements;
  for (const Line &line : quiet->body) {
    if (!std::regex_search(line.bare, std::regex(R"(^Dim\s)", std::regex::icase))) {
      statements.push_back(&line);
    }
  }
  ASSERT_EQ(statements.size(), steps.size()) << "LoadWithoutDialogs does more or less than a load";
  std::string flag;
  std::string previous;
  for (std::size_t at = 0; at < steps.size(); ++at) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(statements[at]->bare, m, std::regex(steps[at], std::regex::icase)))
        << "line " << statements[at]->number << ": " << statements[at]->code;
    if (at == 1 && m.size() > 2) {
      flag = m[1];
      previous = m[2];
    } else if (at == 5 && m.size() > 2) {
      EXPECT_TRUE(sameWord(m[1], flag) && sameWord(m[2], previous))
          << "the mode given back is not the one saved: " << statements[at]->code;
    }
  }
  const std::map<std::string, std::string> modes = {{"SEM_FAILCRITICALERRORS", "&H1"},
                                                    {"SEM_NOOPENFILEERRORBOX", "&H8000&"}};
  for (const auto &mode : modes) {
    // A regex of its own: clang 14 does not let a lambda capture a structured binding.
    const std::regex definition("^Private\\s+Const\\s+" + mode.first + "\\s+As\\s+Long\\s*=\\s*" +
                                    mode.second + "$",
                                std::regex::icase);
    const bool defined = std::any_of(module.lines.begin(), module.lines.end(), [&](const Line &l) {
      return std::regex_match(l.code, definition);
    });
    EXPECT_TRUE(defined) << mode.first << " is not " << mode.second;
  }

  // The refusal names both files, says what to do, and who loaded the first.
  const Procedure *other = module.procedure("RaiseOtherModule");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->headers.front().params.size(), 3u);
  const Line *raiseLine = nullptr;
  bool thisProject = false;
  bool anotherProject = false;
  for (const Line &line : other->body) {
    if (std::regex_search(line.bare, std::regex(R"(^Err\.Raise\s+dblBridgeOtherModuleLoaded\b)",
                                                std::regex::icase))) {
      raiseLine = &line;
    }
    thisProject = thisProject || line.code.find("This project loaded") != std::string::npos;
    anotherProject = anotherProject || line.code.find("by another project") != std::string::npos;
  }
  ASSERT_NE(raiseLine, nullptr) << "RaiseOtherModule raises no dblBridgeOtherModuleLoaded";
  std::string named;
  for (const Line &line : other->body) {
    named += line.bare + "\n";
  }
  for (std::size_t at = 0; at < 2; ++at) {
    const std::string &name = other->headers.front().params[at].name;
    EXPECT_TRUE(std::regex_search(named, std::regex("&\\s*" + name + "\\b", std::regex::icase)))
        << "the description does not name " << name;
  }
  EXPECT_NE(raiseLine->code.find("shared"), std::string::npos)
      << "the description does not say what to do";
  EXPECT_TRUE(thisProject && anotherProject)
      << "the description does not tell this project's load from another's";

  // Same file: both files read whole through CreateFileW, their identities
  // compared, then their sizes and every byte, and True only where they
  // agree.
  const Procedure *same = module.procedure("SameFile");
  ASSERT_NE(same, nullptr);
  ASSERT_FALSE(same->body.empty());
  EXPECT_TRUE(std::regex_match(same->body.back().bare,
                               std::regex(R"(^SameFile\s*=\s*True$)", std::regex::icase)));
  std::set<std::string> read;
  std::set<std::string> identities;
  std::set<std::string> paths;
  for (const Param &param : same->headers.front().params) {
    paths.insert(lower(param.name));
  }
  int reads = 0;
  bool sizes = false;
  bool bytes = false;
  bool identical = false;
  for (const Line &line : same->body) {
    std::smatch m;
    if (std::regex_search(line.bare, m,
                          std::regex(R"(^(\w+)\s*=\s*ReadWholeFile\((\w+),)", std::regex::icase))) {
      ++reads;
      identities.insert(lower(m[1]));
      read.insert(lower(m[2]));
    }
    if (std::regex_match(line.bare, m,
                         std::regex(R"(^If\s+(\w+)\s*=\s*(\w+)(?:\s+And\s+\w+\s*=\s*\w+)?\s+Then$)",
                                    std::regex::icase))) {
      identical = identities.count(lower(m[1])) == 1 && identities.count(lower(m[2])) == 1 &&
                  !sameWord(m[1], m[2]);
    }
    sizes = sizes ||
            std::regex_match(line.bare,
                             std::regex(R"(^If\s+(\w+)\s*<>\s*(\w+)\s+Then\s+Exit\s+Function$)",
                                        std::regex::icase));
    bytes =
        bytes ||
        std::regex_match(
            line.bare, std::regex(R"(^If\s+\w+\(\w+\)\s*<>\s*\w+\(\w+\)\s+Then\s+Exit\s+Function$)",
                                  std::regex::icase));
  }
  EXPECT_EQ(reads, 2) << "SameFile does not read two files";
  EXPECT_EQ(read, paths) << "SameFile does not read both of the files it is given";
  EXPECT_TRUE(identical) << "SameFile does not compare the two files' identities";
  EXPECT_TRUE(sizes) << "SameFile does not compare the sizes";
  EXPECT_TRUE(bytes) << "SameFile does not compare byte for byte";

  // ReadWholeFile: CreateFileW sharing read, write and delete; the identity
  // is the volume's serial number and the file's index; an error handler,
  // and the handle closed on the way out of both.
  const Procedure *reader = module.procedure("ReadWholeFile");
  ASSERT_NE(reader, nullptr);
  bool opened = false;
  bool identity = false;
  int handler = 0;
  int closedBefore = 0;
  int closedAfter = 0;
  std::string label;
  for (const Line &line : reader->body) {
    std::smatch m;
    opened =
        opened ||
        std::regex_search(
            line.bare,
            std::regex(
                R"(KernelCreateFile\(StrPtr\(\w+\),\s*GENERIC_READ,\s*FILE_SHARE_READ\s+Or\s+FILE_SHARE_WRITE\s+Or\s+FILE_SHARE_DELETE,)",
                std::regex::icase));
    identity =
        identity ||
        std::regex_search(line.bare, std::regex(R"(\.volumeSerial\).*\.indexHigh\).*\.indexLow\))",
                                                std::regex::icase));
    if (std::regex_match(line.bare, m,
                         std::regex(R"(^On\s+Error\s+GoTo\s+([A-Za-z]\w*)$)", std::regex::icase))) {
      ++handler;
      label = m[1];
    }
    if (std::regex_match(line.bare,
                         std::regex(R"(^KernelCloseHandle\s+\w+$)", std::regex::icase))) {
      ++(label.empty() || handler == 0 ? closedBefore : closedAfter);
    }
  }
  EXPECT_TRUE(opened) << "the files are not opened through CreateFileW with every share mode";
  EXPECT_TRUE(identity) << "the identity is not the volume serial and the file index";
  EXPECT_EQ(handler, 1) << "ReadWholeFile has no error handler";
  EXPECT_GE(closedAfter, 2) << "the handle is not closed both on the way out and in the handler";
}

// Dir$, GetAttr, FileLen and FileDateTime take the path through the ANSI
// code page, where characters outside it become others.
TEST(VbaLoad, NoPathGoesThroughTheAnsiCodePage) {
  const std::regex ansi(R"(\b(Dir|GetAttr|FileLen|FileDateTime)\b)", std::regex::icase);
  for (const Line &line : dblBridgeModule().lines) {
    EXPECT_FALSE(std::regex_search(line.bare, ansi))
        << "line " << line.number << " looks at a path in the ANSI code page: " << line.code;
  }
}

// A Windows function whose name ends in W takes its string as the address
// of UTF-16 text: StrPtr of a VBA String, never the String itself, which a
// Declare would convert to the ANSI code page. The table says which
// argument is the text.
TEST(VbaLoad, WideCharacterCallsTakeStrPtr) {
  const std::map<std::string, std::size_t> textArgument = {
      {"CreateFileW", 0},      {"FormatMessageW", 4},     {"GetFileAttributesW", 0},
      {"GetFullPathNameW", 0}, {"GetModuleFileNameW", 1}, {"GetModuleHandleW", 0},
      {"LoadLibraryW", 0}};
  const Module &module = dblBridgeModule();
  std::set<int> declareLines;
  for (const Declare &item : module.declares) {
    declareLines.insert(item.line);
  }
  int calls = 0;
  for (const Declare &item : module.declares) {
    if (item.alias.empty() || item.alias.back() != 'W') {
      continue;
    }
    const auto text = textArgument.find(item.alias);
    ASSERT_NE(text, textArgument.end())
        << "line " << item.line << ": which argument of " << item.alias << " is its text?";
    for (const Param &param : item.params) {
      EXPECT_TRUE(sameWord(param.passing, "ByVal") &&
                  (sameWord(param.type, "LongPtr") || sameWord(param.type, "Long")))
          << "line " << item.line << ": " << item.name << " takes " << param.passing << " "
          << param.name << " As " << param.type << ", not the text's address";
    }
    const std::regex named("\\b" + item.name + "\\b", std::regex::icase);
    for (const Line &line : module.lines) {
      if (declareLines.count(line.number) != 0) {
        continue;
      }
      for (std::sregex_iterator it(line.bare.begin(), line.bare.end(), named), end; it != end;
           ++it) {
        ++calls;
        const auto open = static_cast<std::size_t>(it->position() + it->length());
        std::vector<std::string> args;
        if (open < line.bare.size() && line.bare[open] == '(') {
          int depth = 0;
          std::size_t close = open;
          for (; close < line.bare.size(); ++close) {
            depth += line.bare[close] == '(' ? 1 : line.bare[close] == ')' ? -1 : 0;
            if (depth == 0) {
              break;
            }
          }
          args = splitArguments(line.bare.substr(open + 1, close - open - 1));
        }
        EXPECT_TRUE(args.size() > text->second &&
                    std::regex_match(args[text->second],
                                     std::regex(R"(^StrPtr\(\w+\)$)", std::regex::icase)))
            << "line " << line.number << " calls " << item.name << " without StrPtr for argument "
            << text->second + 1 << ": " << line.code;
      }
    }
  }
  EXPECT_GT(calls, 0) << "no wide-character call to check";
}

// LoadLibraryW says 126 for a missing file and for a file whose own imports
// are missing; the loader has looked first, and names the second case.
TEST(VbaLoad, ErrorModNotFoundOfAFileThatIsThereNamesAMissingImport) {
  const Procedure &item = loader();
  const std::regex caseLine(R"(^Case\s)", std::regex::icase);
  const std::regex modNotFound(R"(^Case\s+ERROR_MOD_NOT_FOUND$)", std::regex::icase);
  const std::regex dependency(R"(^Err\.Raise\s+dblBridgeDependencyMissing\b)", std::regex::icase);
  const std::regex anyModNotFound(R"(\bERROR_MOD_NOT_FOUND\b)", std::regex::icase);
  int branches = 0;
  bool inBranch = false;
  bool raised = false;
  for (const Line &line : item.body) {
    if (std::regex_search(line.bare, caseLine)) {
      inBranch = std::regex_match(line.bare, modNotFound);
      branches += inBranch ? 1 : 0;
      EXPECT_TRUE(inBranch || !std::regex_search(line.bare, anyModNotFound))
          << "line " << line.number << " shares 126 with other errors: " << line.code;
    } else if (std::regex_search(line.bare, std::regex(R"(^End\s+Select$)", std::regex::icase))) {
      inBranch = false;
    } else if (inBranch && std::regex_search(line.bare, dependency)) {
      raised = true;
    }
  }
  EXPECT_EQ(branches, 1) << "no Case of its own for ERROR_MOD_NOT_FOUND";
  EXPECT_TRUE(raised) << "126 never raises dblBridgeDependencyMissing";

  const std::regex value(R"(^Private\s+Const\s+ERROR_MOD_NOT_FOUND\s+As\s+Long\s*=\s*(\d+)$)",
                         std::regex::icase);
  const auto &lines = dblBridgeModule().lines;
  const auto constant = std::find_if(lines.begin(), lines.end(), [&](const Line &line) {
    return std::regex_match(line.code, value);
  });
  ASSERT_NE(constant, lines.end()) << "no ERROR_MOD_NOT_FOUND constant";
  std::smatch m;
  std::regex_match(constant->code, m, value);
  EXPECT_EQ(m[1], "126");
}

} // namespace
