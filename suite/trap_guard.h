// Floating-point exceptions that reach the host while it runs with
// exceptions unmasked: instead of ending the program, each is recorded and
// masked in the thread that raised it, and the instruction that raised it
// runs again and gives its masked result. Only the thread that made the
// guard is watched.
#pragma once

#include <string>

namespace check {

class TrapGuard {
public:
  TrapGuard();
  ~TrapGuard();
  TrapGuard(const TrapGuard &) = delete;
  TrapGuard &operator=(const TrapGuard &) = delete;

  // What trapped since the last take, in words ("the SSE overflow exception
  // (0xC0000091)"); empty when nothing did.
  std::string take();

private:
  void *handler_;
};

} // namespace check
