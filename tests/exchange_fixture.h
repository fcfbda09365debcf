// The library under test, loaded once per test program by file name, and
// the procedures that the callback cases hand to it.
#pragma once

#include "module.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace cases {

// The product library, loaded for the life of the test program.
const host::Module &productModule();
const host::Exchange &exchange();

// What a procedure saw and does on its one call. The active log is per
// thread, so procedures running on different threads keep apart.
struct ProcedureLog {
  int calls = 0;
  double *address = nullptr;
  int32_t count = -1;
  std::vector<double> seen;    // the buffer as the procedure found it
  std::vector<double> toWrite; // written into the buffer, up to its count
  int32_t result = 0;          // what the procedure returns
};

// Routes the procedure below to `log` for the current thread while alive.
class ActiveLog {
public:
  explicit ActiveLog(ProcedureLog &log);
  ~ActiveLog();
  ActiveLog(const ActiveLog &) = delete;
  ActiveLog &operator=(const ActiveLog &) = delete;

private:
  ProcedureLog *previous_;
};

// Records its call in the active log, writes the log's values and returns
// the log's result.
int32_t DBLBRIDGE_CALL recordingProcedure(double *elements, int32_t length);

// Bit patterns, and the first n reciprocals 1/1 .. 1/n, from the model.
using reference::bitsOf;
using reference::reciprocals;

// True when the two arrays hold the same bits, NaN payloads included.
inline bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

} // namespace cases
