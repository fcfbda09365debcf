// A process of its own for the module: this program started again with
// kFreshProcessMode and the module's path. It loads the module, makes its
// first calls with the host rounding up, says what it saw on its output,
// and exits without FreeLibrary, as Office does when it closes: the loader
// then calls the module's entry routine for process detach with a
// non-null reserved pointer, which no FreeLibrary ever does.
#pragma once

#include "child_process.h"

#include <windows.h>

#include <string>
#include <vector>

namespace check {

// The hidden first argument of that mode.
inline constexpr wchar_t kFreshProcessMode[] = L"--dblbridge-fresh-process";

// Called first thing in main: when this process was started in that mode,
// does its work and returns its exit status; otherwise returns -1.
int runFreshProcessIfAsked();

// What a run of that process showed.
struct FreshProcess {
  std::string error;              // why it could not be started; empty when it was
  std::vector<std::string> lines; // what it said, line by line
  // kEnded: it ended before its calls were done; kClosed: after them;
  // kSilent: it hung in its calls (limits::kFreshCalls) and kLingered at
  // its exit (limits::kFreshExit), and was ended; kFlooded: it said far
  // more than it has to, and was ended.
  Ending ending = Ending::kNeverStarted;
  DWORD status = 0;    // its exit status
  int startsAgain = 0; // starts made again: the one before never began its work
};

// Starts this program in that mode on `module` and waits for it to end at
// most limits::kFreshExit after its calls are done (and limits::kFreshCalls
// for the calls). A start that never got as far as its first line
// (kStarted, said before the module is loaded) failed in the system, not in
// the module: it is made again, at most twice.
FreshProcess runFreshProcess(const std::wstring &module);

// The lines of its output that it starts with these words.
inline constexpr char kStarted[] = "started";
inline constexpr char kProblem[] = "problem: ";
inline constexpr char kCallsDone[] = "calls done";
inline constexpr char kCrash[] = "crash: ";
inline constexpr char kExitCrash[] = "crash at exit: ";

} // namespace check
