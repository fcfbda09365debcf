// Prints the floating-point settings that this program's main begins with,
// so that a test sees what a parent's start settings became in the child.
#include "fp_settings.h"

#include <cstdio>

int main() {
  const fp::Settings s = fp::current();
  std::printf("main began with MXCSR 0x%04X, x87 control word 0x%04X\n",
              static_cast<unsigned>(s.mxcsr), static_cast<unsigned>(s.x87));
  return 0;
}
