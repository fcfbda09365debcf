// x64: the 32 bytes of home space above the procedure's return address
// belong to the procedure, which may store its register arguments there
// (unoptimised code does). A module that calls it without reserving them
// has its own frame there: its return address into its own code shows in
// those bytes, and a procedure that stores its arguments breaks the module.
#include "calls.h"
#include "checked_call.h"
#include "checks.h"
#include "loaded_image.h"
#include "registry.h"

#include <windows.h>

#include <cstring>

namespace check {

namespace {

// Clears the stack below the caller's frame, where the module's frames
// will lie, so that no stale address of an earlier call is taken for one
// of this call.
__attribute__((noinline)) void scrubBelow() {
  volatile char area[16384];
  for (char &c : const_cast<char(&)[sizeof area]>(area)) {
    c = 0;
  }
}

// Whether `word` is a return address into the module's own code: it lies
// in an executable section of the image at `base`, just after a call
// instruction (E8 rel32, or FF /2 through a register or memory operand).
// A module's frame where the home space should be shows one; any other
// value there proves nothing, since the runtime's functions that the
// module called first may keep a register of the module's in their own
// home space, which is the same 32 bytes.
bool returnAddressInCode(uintptr_t base, uintptr_t word) {
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt =
      reinterpret_cast<const IMAGE_NT_HEADERS *>(base + static_cast<uint32_t>(dos->e_lfanew));
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const uintptr_t begin = base + section->VirtualAddress;
    const uintptr_t end = begin + section->Misc.VirtualSize;
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0 || word < begin + 7 || word > end) {
      continue;
    }
    const auto *code = reinterpret_cast<const unsigned char *>(word);
    if (code[-5] == 0xE8) {
      return true;
    }
    for (const int length : {2, 3, 6, 7}) {
      if (code[-length] == 0xFF && ((code[1 - length] >> 3) & 7) == 2) {
        return true;
      }
    }
  }
  return false;
}

} // namespace

static void checkHomeSpace(Report &report) {
  Problems problems;
  for (const Which which : {kWrite, kRead}) {
    if (!present(problems, which)) {
      continue;
    }
    const std::string call = format("%s(procedure, 3)", exports()[which].name);
    resetLog({}, 29);
    ProcedureLog &log = procedureLog();
    if (!imageRange(moduleHolding(exports()[which].address), log.imageBegin, log.imageEnd)) {
      problems.push_back(call + " not made: the export lies in no module");
      continue;
    }
    log.homeSpace = true;
    scrubBelow();
    int32_t result = 0;
    {
      const InModule in(call + " with the procedure storing its arguments in its home space");
      result = trigger(which, 3);
    }
    expectOneCall(problems, call.c_str(), 3);
    if (log.calls == 1 && !log.homeWritten) {
      for (int i = 0; i < 4; ++i) {
        const uintptr_t w = log.homeWords[i];
        if (w >= log.imageBegin && w < log.imageEnd && returnAddressInCode(log.imageBegin, w)) {
          problems.push_back(format("%s called the procedure without its 32 bytes of home space: "
                                    "at RSP+%d of the procedure's entry lies 0x%llX, a return "
                                    "address into the module's code, which a procedure storing "
                                    "its arguments there overwrites",
                                    call.c_str(), 8 * (i + 1), static_cast<unsigned long long>(w)));
          break;
        }
      }
    }
    const int32_t wanted = which == kWrite ? 29 : 0;
    if (result != wanted) {
      problems.push_back(format("%s, its procedure storing its arguments in its home space, "
                                "returned %d, not %d",
                                call.c_str(), result, wanted));
    }
    if (const uint32_t changed = exports()[which].lastRegistersChanged; changed != 0) {
      problems.push_back(call +
                         ", its procedure storing its arguments in its home space, changed " +
                         host::registerNames(changed));
    }
  }
  report.check("each trigger calls the procedure with 32 bytes of home space above its return "
               "address, which the procedure may write (as unoptimised code stores its arguments "
               "there) with nothing of the module's harmed",
               problems);
}

const Registered kGroup{{.name = "the home space of the procedure",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .run = [](const Scope &s) {
                           checkHomeSpace(s.report);
                           return Found::kNothing;
                         }}};

} // namespace check
