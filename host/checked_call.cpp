#include "checked_call.h"

#include <windows.h>

#include <cstddef>

// The trampolines address the fields by these offsets.
#if defined(__i386__)
// The thread-local slot through which the trampoline finds its frame again
// after a callee that may have changed every register.
extern "C" const DWORD checkedCallSlot = TlsAlloc();
static_assert(offsetof(CallCheck, after) == 16 && offsetof(CallCheck, espDelta) == 32 &&
              offsetof(CallCheck, flags) == 36 && offsetof(CallCheck, x87Status) == 40 &&
              offsetof(CallCheck, x87Tag) == 42);
#else
static_assert(offsetof(CallCheck, after) == 224 && offsetof(CallCheck, espDelta) == 448 &&
              offsetof(CallCheck, flags) == 452 && offsetof(CallCheck, x87Status) == 456 &&
              offsetof(CallCheck, x87Tag) == 458);
#endif

namespace host {

namespace {

#if defined(__i386__)
constexpr const char *kNames[] = {"EBX", "ESI", "EDI", "EBP"};
// The register that holds word `w` of CallCheck's values.
constexpr int registerOf(int w) { return w; }
#else
constexpr const char *kNames[] = {"RBX",   "RBP",   "RSI",   "RDI",   "R12",   "R13",
                                  "R14",   "R15",   "XMM6",  "XMM7",  "XMM8",  "XMM9",
                                  "XMM10", "XMM11", "XMM12", "XMM13", "XMM14", "XMM15"};
constexpr int registerOf(int w) { return w < 8 ? w : 8 + (w - 8) / 2; }
#endif

} // namespace

CallCheck newCallCheck() {
  CallCheck check{};
  for (int w = 0; w < kPreservedWords; ++w) {
    // Distinct in every word, and in both halves of an XMM register.
    check.before[w] = static_cast<uintptr_t>(
        0x0123456789abcdefull ^ (0x9e3779b97f4a7c15ull * static_cast<unsigned>(w + 1)));
  }
  check.espDelta = -1;
  check.x87Tag = kX87AllEmpty;
  return check;
}

uint32_t changedRegisters(const CallCheck &check) {
  uint32_t mask = 0;
  for (int w = 0; w < kPreservedWords; ++w) {
    if (check.after[w] != check.before[w]) {
      mask |= 1u << registerOf(w);
    }
  }
  return mask;
}

const char *preservedRegisterName(int index) { return kNames[index]; }
int preservedRegisterCount() { return static_cast<int>(sizeof kNames / sizeof kNames[0]); }

std::string registerNames(uint32_t mask) {
  std::string names;
  for (int r = 0; r < preservedRegisterCount(); ++r) {
    if ((mask & (1u << r)) != 0) {
      names.append(names.empty() ? "" : ", ").append(kNames[r]);
    }
  }
  return names;
}

std::string x87FlagNames(uint16_t status) {
  static constexpr const char *kFlags[] = {"IE", "DE", "ZE", "OE", "UE", "PE", "SF", "ES"};
  std::string names;
  for (int bit = 0; bit < 8; ++bit) {
    if ((status & (1u << bit)) != 0) {
      names.append(names.empty() ? "" : " ").append(kFlags[bit]);
    }
  }
  return names;
}

int x87RegistersInUse(uint16_t tag) {
  int used = 0;
  for (int r = 0; r < 8; ++r) {
    used += ((tag >> (2 * r)) & 3) != 3 ? 1 : 0;
  }
  return used;
}

} // namespace host
