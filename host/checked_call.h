// Calls a routine the way a host does and reports what the call left behind:
// which of the registers that the convention preserves came back changed,
// on 32-bit how far ESP came back off, the flags (DF) and the x87 unit's
// status and tag words. The callee may change every register: the
// trampoline keeps the host's own values and restores them, clears DF and
// empties the x87 unit after it has recorded them, so one faulty call is
// reported once and does not disturb the calls after it.
#pragma once

#include <cstdint>
#include <string>

#if defined(__i386__)
// EBX ESI EDI EBP
inline constexpr int kPreservedWords = 4;
#else
// RBX RBP RSI RDI R12-R15, then XMM6-XMM15 as two 64-bit halves each
inline constexpr int kPreservedWords = 8 + 2 * 10;
#endif

struct CallCheck {
  uintptr_t before[kPreservedWords]; // loaded into the registers for the call
  uintptr_t after[kPreservedWords];  // what the registers held after it
  int32_t espDelta;                  // 32-bit: 0 when the routine removed exactly its 8 bytes
  uint32_t flags;                    // EFLAGS after the call
  uint16_t x87Status;                // FSW after the call (the trampoline cleared it before)
  uint16_t x87Tag;                   // FTW after the call: 0xFFFF when every register is empty
};

extern "C" {
// Calls fn(a, b) (32-bit: pushes b then a, for a routine of the standard
// convention) with `check->before` in the preserved registers, and fills
// the rest of *check.
int32_t checkedCall(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check);
#if defined(__i386__)
// The same, with ESP at fn's first instruction `entryOffset` (0, 4, 8 or
// 12) bytes past a multiple of 16: a caller owes fn no more than 4.
int32_t checkedCallAt(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check,
                      uint32_t entryOffset);
#endif
}

namespace host {

inline constexpr uint32_t kDirectionFlag = 0x400; // EFLAGS.DF
inline constexpr uint16_t kX87AllEmpty = 0xffff;  // the tag word of an empty x87 stack

// A check with a distinct known value for every preserved register.
CallCheck newCallCheck();
// The preserved registers that the call changed, one bit each in the order
// of preservedRegisterName.
uint32_t changedRegisters(const CallCheck &check);
// "EBX", "ESI", ... ; "RBX" ... "XMM15".
const char *preservedRegisterName(int index);
int preservedRegisterCount();
// The names of the registers in `mask`, separated by ", ".
std::string registerNames(uint32_t mask);
// The x87 status word's exception flags and stack fault, by name ("IE ES").
std::string x87FlagNames(uint16_t status);
// Registers in use in an x87 tag word (those not tagged empty).
int x87RegistersInUse(uint16_t tag);

} // namespace host
