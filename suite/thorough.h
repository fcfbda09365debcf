// Whether the run is a thorough one: DBLBRIDGE_CHECK_THOROUGH=1 in the
// environment (inherited by every process the checker starts). The heaviest
// parts, the largest counts above all, run only then.
#pragma once

#include <windows.h>

namespace check {

inline bool thorough() {
  char value[8] = {};
  const DWORD length = GetEnvironmentVariableA("DBLBRIDGE_CHECK_THOROUGH", value, sizeof value);
  return length == 1 && value[0] == '1';
}

} // namespace check
