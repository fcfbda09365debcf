#include "vba_module.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace vba {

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

std::vector<std::string> splitArguments(const std::string &text) {
  std::vector<std::string> pieces;
  std::string piece;
  int depth = 0;
  bool inString = false;
  for (char c : text) {
    if (c == '"') {
      inString = !inString;
    } else if (!inString && c == '(') {
      ++depth;
    } else if (!inString && c == ')') {
      --depth;
    } else if (!inString && depth == 0 && c == ',') {
      pieces.push_back(trim(piece));
      piece.clear();
      continue;
    }
    piece += c;
  }
  if (!trim(piece).empty() || !pieces.empty()) {
    pieces.push_back(trim(piece));
  }
  return pieces;
}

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

const Procedure *Module::procedure(const std::string &name) const {
  const auto found = procedures.find(lower(name));
  return found == procedures.end() ? nullptr : &found->second;
}

std::set<std::string> Module::reachable(const std::string &name) const {
  static const std::regex word(R"(\b\w+\b)");
  std::set<std::string> seen;
  std::vector<std::string> open{lower(name)};
  while (!open.empty()) {
    const std::string next = open.back();
    open.pop_back();
    const Procedure *item = procedure(next);
    if (item == nullptr || !seen.insert(next).second) {
      continue;
    }
    for (const Line &line : item->body) {
      for (std::sregex_iterator it(line.bare.begin(), line.bare.end(), word), end; it != end;
           ++it) {
        open.push_back(lower(it->str()));
      }
    }
  }
  return seen;
}

namespace {

std::string at(int line) { return "line " + std::to_string(line) + ": "; }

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

std::optional<Param> parseParam(const std::string &text) {
  static const std::regex parameter(
      R"(^(?:Optional\s+)?(ByVal|ByRef)\s+(\w+)\s*(\(\s*\))?\s+As\s+(\w+)$)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(text, m, parameter)) {
    return std::nullopt;
  }
  return Param{m[1], m[2], m[3].matched, m[4]};
}

std::vector<Param> parseParams(const std::string &list, int line,
                               std::vector<std::string> &problems) {
  std::vector<Param> params;
  for (const std::string &piece : splitArguments(list)) {
    if (const auto param = parseParam(piece)) {
      params.push_back(*param);
    } else {
      problems.push_back(at(line) + "parameter '" + piece + "' lacks ByVal/ByRef or an As type");
    }
  }
  return params;
}

void parseDeclare(const Line &line, Module &module) {
  static const std::regex declare(
      R"re(^(?:(?:Public|Private)\s+)?Declare\s+(PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+Lib\s+"([^"]*)")re"
      R"re((?:\s+Alias\s+"([^"]*)")?\s*\(([^)]*)\)(?:\s+As\s+(\w+))?$)re",
      std::regex::icase);
  std::smatch m;
  if (!std::regex_match(line.code, m, declare)) {
    module.declareProblems.push_back(at(line.number) + "unreadable Declare: " + line.code);
    return;
  }
  Declare item;
  item.line = line.number;
  item.branch = line.branch;
  item.ptrSafe = m[1].matched;
  item.kind = m[2];
  item.name = m[3];
  item.lib = m[4];
  item.alias = m[5];
  item.result = m[7];
  item.params = parseParams(m[6], line.number, module.declareProblems);
  module.declares.push_back(item);
}

// Procedures, whose headers may stand in both branches of an #If VBA7 before
// one shared body, and Enum blocks.
class Blocks {
public:
  explicit Blocks(Module &module) : module_(module) {}

  void take(const Line &line) {
    static const std::regex header(
        R"(^(?:(Public|Private|Friend)\s+)?(?:Static\s+)?(Function|Sub)\s+(\w+)\s*\((.*)\)(?:\s+As\s+(\w+))?$)",
        std::regex::icase);
    static const std::regex procedureEnd(R"(^End\s+(Function|Sub)$)", std::regex::icase);
    static const std::regex enumStart(R"(^(?:(?:Public|Private)\s+)?Enum\s+\w+$)",
                                      std::regex::icase);
    static const std::regex enumEnd(R"(^End\s+Enum$)", std::regex::icase);
    static const std::regex member(R"(^(\w+)\s*=\s*vbObjectError\s*\+\s*(\d+)$)",
                                   std::regex::icase);
    std::smatch m;
    if (inEnum_) {
      if (std::regex_match(line.code, enumEnd)) {
        inEnum_ = false;
      } else if (std::regex_match(line.code, m, member)) {
        module_.enumMembers[m[1]] = std::stoi(m[2]);
      } else {
        module_.procedureProblems.push_back(at(line.number) +
                                            "unreadable enum member: " + line.code);
      }
    } else if (std::regex_match(line.code, enumStart)) {
      inEnum_ = true;
    } else if (std::regex_match(line.code, m, header)) {
      const std::string key = lower(m[3]);
      Procedure &item = module_.procedures[key];
      // The same procedure may have a header in each branch of an #If.
      const bool sameBranch =
          std::any_of(item.headers.begin(), item.headers.end(),
                      [&](const Header &other) { return other.branch == line.branch; });
      if (!current_.empty() && (current_ != key || sameBranch)) {
        module_.procedureProblems.push_back(at(line.number) + m[3].str() + " starts inside " +
                                            current_);
      }
      current_ = key;
      item.name = m[3];
      item.headers.push_back({line.number, line.branch, m[1], m[2], m[5],
                              parseParams(m[4], line.number, module_.procedureProblems)});
    } else if (std::regex_match(line.code, procedureEnd)) {
      if (current_.empty()) {
        module_.procedureProblems.push_back(at(line.number) + "End without a procedure");
      }
      current_.clear();
    } else if (!current_.empty()) {
      module_.procedures[current_].body.push_back(line);
    }
  }

  void finish() {
    if (!current_.empty() || inEnum_) {
      module_.procedureProblems.push_back("the file ends inside a procedure or an enum");
    }
  }

private:
  Module &module_;
  std::string current_;
  bool inEnum_ = false;
};

} // namespace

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

  Blocks blocks(module);
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < module.physical.size(); ++i) {
    Line line;
    line.number = static_cast<int>(i) + 1;
    std::string joined = module.physical[i];
    while (std::regex_search(joined, continued)) {
      if (i + 1 == module.physical.size()) {
        module.blockProblems.push_back(at(line.number) + "the file ends inside a continued line");
        break;
      }
      joined = std::regex_replace(joined, continued, " ") + module.physical[++i];
    }
    splitCode(joined, line.code, line.bare);
    if (line.code.empty()) {
      continue;
    }

    const std::string where = at(line.number);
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
    } else {
      blocks.take(line);
    }
    module.lines.push_back(line);
  }
  for (const Frame &frame : frames) {
    module.blockProblems.push_back(at(frame.line) + "#If without #End If");
  }
  blocks.finish();
  return module;
}

const Module &dblBridgeModule() {
  static const Module module = parseModule(readFile(DBLBRIDGE_VBA_MODULE));
  return module;
}

} // namespace vba
