// The checker's report: one line per check, "ok" or "FAIL" with what went
// wrong, notes that are not checks, and the verdict at the end.
#pragma once

#include "channel.h"

#include <functional>
#include <string>
#include <vector>

namespace check {

#if defined(__i386__)
inline constexpr int kBits = 32;
#else
inline constexpr int kBits = 64;
#endif

std::string format(const char *pattern, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
std::string join(const std::vector<std::string> &parts, const char *separator);

// What went wrong in one check; empty when it holds.
using Problems = std::vector<std::string>;

class Report {
public:
  void check(const std::string &what, const Problems &problems);
  // A line that states a fact of this machine and judges nothing.
  void note(const std::string &what);
  // A line as it stands: printed, or in a worker sent to the checker; a
  // check unless a note. The checker shows its worker's lines with it.
  void line(channel::Kind kind, const std::string &text);
  int checks() const { return checks_; }
  int failures() const { return failures_; }
  // Told of each FAIL line as it is printed (a test runner's assertion).
  void onFailure(std::function<void(const std::string &)> listener) {
    listener_ = std::move(listener);
  }

private:
  std::function<void(const std::string &)> listener_;
  int checks_ = 0;
  int failures_ = 0;
};

// The one report of the run, which a crash report adds to.
Report &report();

// Said once the checker stops because the module cannot be used at all.
int stop(const std::string &why);

// What the checker is doing in the module, for the report of a crash: set
// for as long as an `InModule` lives.
class InModule {
public:
  explicit InModule(std::string what);
  ~InModule();
  InModule(const InModule &) = delete;
  InModule &operator=(const InModule &) = delete;

private:
  std::string previous_;
};

// Says that the run goes on while the checker waits, so that a long wait
// of its own (for a process it started) is not taken for a hang.
void stillWaiting();
// Waits for `handle` at most `ms`, saying every half second that the run
// goes on: a wait of the checker's own with a bound of its own (for a
// thread that a module may hold) is no hang, however many come in a row.
// Returns what WaitForSingleObject returns.
unsigned long waitGoingOn(void *handle, unsigned long ms);

// Turns a crash anywhere in the process into a FAIL line that names what
// was being done, and the verdict; `path` is the module checked.
void reportCrashes(const std::string &path);
// Runs before the verdict of a crash, to say what the calls before it showed.
void onCrash(void (*explain)());
// Runs after that, to remove what the run made (and say so in a note).
void onCrashCleanup(void (*cleanup)());

} // namespace check
