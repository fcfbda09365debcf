// Checks docs/vba.md and the README's sentence for VBA users against what a
// user meets: the steps in the order they come (Office's own among them),
// the procedures for the library in the exact form that the library calls,
// and the Declares shown as the module has them.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vba;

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

// Each step where the user meets it first: a step named later than the one
// after it sends the user back.
TEST(VbaGuide, NamesTheStepsInTheOrderTheUserMeetsThem) {
  const std::string guide = readFile(DBLBRIDGE_VBA_GUIDE);
  ASSERT_FALSE(guide.empty());
  const std::vector<std::string> steps = {
      "File ▸ Help",                              // Office 2010's bitness
      "tick **Unblock**",                         // the zip, before it is unpacked
      "Extract All",                              //
      "-Recurse | Unblock-File",                  // files unpacked before unblocking
      "Get-FileHash",                             // SHA256SUMS, after unpacking
      "**Run the checker**",                      //
      "x64\\dblbridge-check.exe` for 64-bit",     // the checker's folder matches Office
      "Macro-Enabled",                            // before the import
      "File ▸ Import File",                       //
      "Debug ▸ Compile VBAProject",               // after the import
      "lines of the `#If VBA7` part in red",      // what Office 2007 shows then
      "**full path**",                            // the folder that the sample passes
      "**Keep the modules on a local disk.**",    // not loaded from a share
      "Private Sub Workbook_Open()",              //
      "**Enable Editing**",                       // Protected View comes first
      "SECURITY RISK",                            // macros blocked by the mark of the web
      "**Learn More**",                           // the red bar's one button
      "*trusted location*",                       // the other way past that bar
      "**Enable Content**",                       // the Trust Center's bar
      "Block Win32 API calls from Office macros", // Defender's rule, at the first call
      "**Load it once now.**",                    // before the self-test, in this session
      "## Several projects and add-ins",          //
      "**After a Reset or End.**",                // the loaded module judged again
      "Add new location",                         // Access's trusted locations
      "Auto_Open()",                              // PowerPoint's add-in
      "Application_Startup()",                    // Outlook
      "## The self-test",                         //
      "## Writing a procedure",                   //
      "**Stopping inside a procedure.**",         //
      "**Ctrl+Break**"};                          // every other way to stop there
  std::string::size_type previous = 0;
  std::string before = "the start";
  for (const std::string &step : steps) {
    const auto at = guide.find(step);
    ASSERT_NE(at, std::string::npos) << "the guide never names \"" << step << "\"";
    EXPECT_GT(at, previous) << "the guide names \"" << step << "\" before \"" << before << "\"";
    previous = at;
    before = step;
  }
}

// The README's paragraph for VBA users: unblock, unpack, then check the
// sums inside the zip; the checker from the folder of Office's bitness.
TEST(VbaGuide, TheReadmeUnblocksUnpacksThenChecks) {
  const std::string readme = readFile(DBLBRIDGE_README);
  const auto start = readme.find("**VBA users**");
  ASSERT_NE(start, std::string::npos) << "the README has no paragraph for VBA users";
  const std::string paragraph = readme.substr(start, readme.find("\n\n", start) - start);
  const std::vector<std::string> order = {"unblock", "unpack", "sha256sums"};
  std::string::size_type previous = 0;
  for (const std::string &word : order) {
    const auto at = lower(paragraph).find(word);
    ASSERT_NE(at, std::string::npos) << "the paragraph never says " << word << ": " << paragraph;
    EXPECT_GE(at, previous) << word << " comes too early: " << paragraph;
    previous = at;
  }
  EXPECT_NE(paragraph.find("x86"), std::string::npos) << paragraph;
  EXPECT_NE(paragraph.find("x64"), std::string::npos) << paragraph;
}

// Both parameters ByVal, the address pointer-sized, the count and the result
// Long, a Private Function: the form the library calls.
void expectCallbackForm(const Procedure &item, const std::string &where) {
  ASSERT_FALSE(item.headers.empty());
  for (const Header &header : item.headers) {
    const std::string at = where + ", line " + std::to_string(header.line) + ": " + item.name;
    EXPECT_TRUE(sameWord(header.scope, "Private") && sameWord(header.kind, "Function") &&
                sameWord(header.result, "Long"))
        << at << " is not a Private Function ... As Long";
    ASSERT_EQ(header.params.size(), 2u) << at << " does not take an address and a count";
    const std::string address = header.branch == Branch::Older ? "Long" : "LongPtr";
    EXPECT_TRUE(sameWord(header.params[0].passing, "ByVal") &&
                sameWord(header.params[0].type, address) && !header.params[0].array)
        << at << ": the address is not ByVal ... As " << address;
    EXPECT_TRUE(sameWord(header.params[1].passing, "ByVal") &&
                sameWord(header.params[1].type, "Long") && !header.params[1].array)
        << at << ": the count is not ByVal ... As Long";
  }
}

std::set<std::string> addressOfTargets(const Module &module) {
  const std::regex addressOf(R"(\bAddressOf\s+(\w+))", std::regex::icase);
  std::set<std::string> named;
  for (const Line &line : module.lines) {
    for (std::sregex_iterator it(line.bare.begin(), line.bare.end(), addressOf), end; it != end;
         ++it) {
      named.insert(lower((*it)[1]));
    }
  }
  return named;
}

TEST(VbaGuide, ProceduresForTheLibraryHaveTheExactForm) {
  const Module &module = dblBridgeModule();
  const std::set<std::string> inModule = addressOfTargets(module);
  ASSERT_FALSE(inModule.empty());
  for (const std::string &name : inModule) {
    const Procedure *item = module.procedure(name);
    ASSERT_NE(item, nullptr) << name;
    expectCallbackForm(*item, "DblBridge.bas");
  }

  const std::vector<Module> blocks = guideBlocks();
  std::set<std::string> named{"yourprocedure"};
  for (const Module &block : blocks) {
    for (const std::string &name : addressOfTargets(block)) {
      named.insert(name);
    }
  }
  std::set<std::string> found;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const std::string &name : named) {
      if (const Procedure *item = blocks[i].procedure(name)) {
        found.insert(name);
        expectCallbackForm(*item, "the guide's VBA block " + std::to_string(i + 1));
      }
    }
  }
  EXPECT_EQ(found, named) << "a procedure passed by AddressOf is not shown in the guide";
  EXPECT_GE(named.size(), 3u) << "the guide passes no procedure of its own by AddressOf";
}

// The guide's Declares are the module's VBA7 Declares of dblbridge.dll.
TEST(VbaGuide, ShowsTheDeclaresAsTheModuleHasThem) {
  auto signature = [](const Declare &item) {
    std::string text = item.kind + " " + item.name + " " + item.lib + " " + item.alias + " (";
    for (const Param &param : item.params) {
      text += param.passing + " " + param.name + " " + param.type + ", ";
    }
    return text + ") " + item.result + (item.ptrSafe ? " PtrSafe" : "");
  };
  std::vector<std::string> inModule;
  for (const Declare &item : dblBridgeModule().declares) {
    if (item.branch == Branch::Vba7 && sameWord(item.lib, "dblbridge.dll")) {
      inModule.push_back(signature(item));
    }
  }
  std::vector<std::string> shown;
  for (const Module &block : guideBlocks()) {
    for (const Declare &item : block.declares) {
      shown.push_back(signature(item));
    }
  }
  ASSERT_EQ(inModule.size(), 4u);
  EXPECT_EQ(shown, inModule);
}

} // namespace
