// The worker's way to the checker that started it. The checker never loads
// the module itself: a worker process (the same program, started again)
// runs the checks and sends every line of the report as a record on a pipe
// of the checker's own, not on its standard output, which the module can
// write to. A block of memory that both processes map always holds where
// the worker stands in the module and how far its run has come, so that
// the checker can name the call in which a worker ended without a word.
#pragma once

#include <windows.h>

#include <string>

namespace check::channel {

// The hidden first argument of the worker's mode; then the record pipe's
// handle, the shared block's handle (both in hex) and the module's path.
inline constexpr wchar_t kWorkerMode[] = L"--dblbridge-worker";

// One record a line: its kind's letter, a space and its text.
enum class Kind : char {
  kOk = 'o',    // a check that held: its text
  kFail = 'F',  // a check that failed: "what: problems"
  kNote = 'n',  // a note
  kGroup = 'g', // a group of checks begins, or is skipped: its name
  kStop = 's',  // the run stopped: the reason the verdict gives
  kDone = 'd',  // every group ran or was skipped: "<checks> <failures>" as the worker counted
};

struct Shared {
  volatile LONG progress; // bumped at every step of the run
  volatile LONG writing;  // odd while `where` is being written
  char where[1024];       // what the worker is doing in the module; empty when none
  char group[128];        // the group of checks that runs; empty before the first
};

// Worker: takes the two handles over (neither passed on to the processes
// it starts) and makes its first step; false when they are not usable.
bool open(HANDLE records, HANDLE shared);
bool active();
void send(Kind kind, const std::string &text);
void publishWhere(const std::string &where);
void publishGroup(const std::string &group);
void progressed();

// Checker: what the shared block says, each read whole.
std::string whereIn(const Shared &shared);
std::string groupIn(const Shared &shared);

} // namespace check::channel
