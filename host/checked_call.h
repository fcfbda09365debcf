// Calls a routine of the standard 32-bit Windows calling convention the way
// VBA does, and reports whether the stack and the registers that the
// convention preserves came back as they were.
#pragma once

#include <cstdint>

struct CallCheck {
  int32_t espDelta;      // 0 when the routine removed exactly its 8 bytes
  int32_t registersKept; // 1 when EBX, ESI, EDI and EBP survived the call
};

extern "C" {
// Pushes b then a, calls fn, and fills *check. 32-bit x86 only.
int32_t checkedCall(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check);
// The same, with ESP at fn's first instruction `entryOffset` (0, 4, 8 or
// 12) bytes past a multiple of 16: a caller owes fn no more than 4.
int32_t checkedCallAt(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check,
                      uint32_t entryOffset);
}
