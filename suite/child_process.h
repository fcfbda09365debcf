// This program started again in one of its hidden modes (the worker that
// runs the checks, the fresh process that exits without FreeLibrary),
// watched until it ends: started suspended in given floating-point
// settings, in a job of its own, its pipes drained with limits, ended when
// it stops moving, and started again, at most twice, when it never began.
// The run gives one outcome: how the process ended.
#pragma once

#include "time_limits.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace check {

// The path of this program, to start it again.
std::wstring thisProgram();

// Whether this process was started in the hidden mode `mode` (its first
// argument) with exactly `count` arguments after it, which go to `arguments`.
enum class Asked { kNo, kYes, kMalformed };
Asked askedFor(const wchar_t *mode, size_t count, std::vector<std::wstring> &arguments);

// How a child ended, one of:
enum class Ending {
  kNeverStarted, // it could not be started (or its pipes made), the last of three tries
  kEnded,        // it ended on its own before it closed (said it was done)
  kClosed,       // it closed, then ended on its own
  kSilent,       // it stopped moving before it closed, and was ended
  kLingered,     // it closed and had not ended in its time to end, and was ended
  kFlooded,      // it sent more lines than any run sends, and was ended
};

// What a run of a child showed.
struct ChildRun {
  Ending ending = Ending::kNeverStarted;
  bool pipesFailed =
      false;           // kNeverStarted: its pipes could not be made, or else CreateProcess failed
  DWORD failure = 0;   // with this error
  DWORD status = 0;    // its exit status
  std::string pending; // the end of its lines that no line end followed
  std::string output;  // what reached its standard output (when its lines come apart)
  std::string errors;  // and its error output (when apart from its output)
  int startsAgain = 0; // starts made again: the one before never began
  // The shared block, when one was asked for: it stays mapped with the run.
  const void *shared = nullptr;

  ChildRun() = default;
  ChildRun(ChildRun &&other) noexcept;
  ChildRun &operator=(ChildRun &&other) noexcept;
  ChildRun(const ChildRun &) = delete;
  ChildRun &operator=(const ChildRun &) = delete;
  ~ChildRun();

private:
  friend class ChildWatch;
  void release();
  HANDLE mapping_ = nullptr;
};

// How a child is started and watched.
struct ChildStart {
  const wchar_t *mode = L"";           // its hidden first argument
  const char *name = "child";          // in the notes: "the worker process ..."
  std::vector<std::wstring> arguments; // after the handles below; each put in quotes
  // A pipe of its own for its lines, its end passed as the first argument
  // after the mode (in hex); otherwise its lines are its standard output.
  bool linesApart = false;
  // A block of shared memory of this size, all zero, passed next (in hex);
  // `progress`, at this offset in it, moves at each of its steps.
  size_t sharedBytes = 0;
  size_t progressOffset = 0;
  bool errorsApart = false;  // its error output on a pipe of its own, not with its output
  bool withSettings = false; // its first thread starts in these settings, not the system's
  uint32_t mxcsr = 0x1f80;
  uint16_t x87 = 0x027f;
  size_t mostLineBytes = size_t{64} << 20; // more is a flood
  size_t mostOutputBytes = 4096;           // what is kept of each other output
  // Before it closes it may go this long without a step (from its start,
  // without a block); once it has closed, it has `toEnd` to end.
  TimeLimit quiet{0, 0}, toEnd{0, 0};

  // Takes the whole lines of `pending`, leaving the rest of a line.
  std::function<void(std::string &pending)> onLines;
  // Whether its lines so far say it is done.
  std::function<bool()> closed;
  // Whether a run that ended on its own began its work (one that did not
  // failed in the system, and is made again).
  std::function<bool(const ChildRun &)> began;
  // Notes for the report: no job, no settings, a start made again.
  std::function<void(const std::string &)> note;
  std::function<void(const ChildRun &)> startingAgain;
  // Called at each look while it runs.
  std::function<void()> whileWaiting;
};

ChildRun runChild(const ChildStart &start);

} // namespace check
