// Checks what of DblBridgeLoad in vba/DblBridge.bas only the text shows:
// the path goes to Windows only through its wide-character calls, so that
// a folder named with characters outside the ANSI code page is the folder
// looked at. What the loader decides (the folder's form, paths too long or
// missing, a module loaded already, the load's dialogs) runs in
// LibreOffice: tests/vba/libreoffice/module_decisions.py.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vba;

// Dir$, GetAttr, FileLen and FileDateTime take the path through the ANSI
// code page, where characters outside it become others.
TEST(VbaWidePaths, NoPathGoesThroughTheAnsiCodePage) {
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
TEST(VbaWidePaths, WideCharacterCallsTakeStrPtr) {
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

} // namespace
