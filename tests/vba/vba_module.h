// Reads vba/DblBridge.bas as the VBA editor would see it: logical lines
// (continuations joined, comments removed), each in the conditional-
// compilation branch it sits in, with its Declare statements, procedures
// and enum members picked out.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vba {

std::string readFile(const char *path);
std::string lower(std::string text);
bool sameWord(const std::string &a, const std::string &b);
std::string trim(const std::string &text);
// Splits at the commas outside parentheses.
std::vector<std::string> splitArguments(const std::string &text);

// Which VBA compiles a line: VBA7 only (the Then part of #If VBA7), the
// older VBA only (its #Else), every VBA (outside any #If), or some other
// condition.
enum class Branch { Vba7, Older, Always, Other };
std::string branchName(Branch branch);

struct Line {
  int number = 0;   // first physical line, from 1
  std::string code; // comments removed, trimmed
  std::string bare; // the same with string literals emptied
  Branch branch = Branch::Always;
  bool vba7Only = false; // inside the Then part of some #If VBA7
};

struct Param {
  std::string passing; // ByVal or ByRef
  std::string name;
  bool array = false; // name()
  std::string type;
};

struct Declare {
  int line = 0;
  Branch branch = Branch::Always;
  bool ptrSafe = false;
  std::string kind; // Function or Sub
  std::string name;
  std::string lib;
  std::string alias;
  std::string result;
  std::vector<Param> params;
};

// One header of a procedure; a procedure has one per branch that declares it.
struct Header {
  int line = 0;
  Branch branch = Branch::Always;
  std::string scope; // Public, Private or empty
  std::string kind;  // Function or Sub
  std::string result;
  std::vector<Param> params;
};

struct Procedure {
  std::string name;
  std::vector<Header> headers;
  std::vector<Line> body; // between the headers and End Sub/Function
};

struct Module {
  std::string raw;
  std::vector<std::string> physical; // line ends removed
  std::vector<Line> lines;
  std::vector<Declare> declares;
  std::map<std::string, Procedure> procedures; // by lower-case name
  std::map<std::string, int> enumMembers;      // name -> n of vbObjectError + n
  std::vector<std::string> blockProblems;      // #If, #Else, #End If, continuations
  std::vector<std::string> declareProblems;    // unreadable Declares
  std::vector<std::string> procedureProblems;  // unreadable procedures and enums
  int vba7Blocks = 0;

  const Procedure *procedure(const std::string &name) const;
  // The module's procedures that `name` calls, directly or through others,
  // itself included.
  std::set<std::string> reachable(const std::string &name) const;
};

Module parseModule(const std::string &raw);

// vba/DblBridge.bas, read once.
const Module &dblBridgeModule();

} // namespace vba
