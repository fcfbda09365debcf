// The module's four exports as the checker calls them, and the procedure it
// hands to the callback operations. Every call goes through the host's
// trampoline (on 32-bit as VBA calls: arguments pushed, the callee to remove
// them), which sees what the call left: the registers the convention
// preserves, the x87 unit, DF; what it saw is kept per export, with what the
// procedure found at its first instruction, over the run and since the
// runner's last mark, whichever thread made the call.
#pragma once

#include "fp_settings.h"
#include "module.h"
#include "report.h"

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace check {

constexpr int32_t kMaxDelivered = 1000; // the most deliverVBA ever writes
constexpr double kUntouched = -7.25;    // fills arrays the module must not write

enum Which : size_t { kDeliver, kReceive, kRead, kWrite };

// What the trampoline saw over a set of calls of one export.
struct CallRecord {
  int calls = 0;
  int32_t espDelta = 0;          // 32-bit: the first nonzero one
  uint32_t registersChanged = 0; // preserved registers some call changed (host::registerNames)
  int x87Left = 0;               // calls that left values on the x87 stack
  uint16_t x87Tag = 0xffff;      // the first such tag word
  int x87Flagged = 0;            // calls that left x87 exception flags set
  uint16_t x87Status = 0;        // the first such status word
  int directionLeft = 0;         // calls that returned with DF set
  // What the procedure (checkProcedureEntry) found at its first instruction
  // in these calls.
  int procedureCalls = 0;
  int procedureMisaligned = 0;  // 64-bit: RSP not 8 past a multiple of 16
  int procedureStackOffset = 0; // RSP's offset past a multiple of 16, the first time it was wrong
  int procedureDirection = 0;   // calls with DF set
};

// An export and what the trampoline saw over all its calls in the run.
struct Export : CallRecord {
  const char *name = nullptr;
  unsigned short ordinal = 0;
  void *address = nullptr;  // resolved by name; null when there is none
  int32_t lastEspDelta = 0; // of the latest call
  uint32_t lastRegistersChanged = 0;
};

// deliverVBA=1, receiveVBA=2, trigger_readVBA=3, trigger_writeVBA=4, by Which.
std::span<Export, 4> exports();
void resolveExports(const host::Module &module);

// False, with the reason among `problems`, when the export is missing, so
// the call is skipped.
bool present(Problems &problems, Which which);

// The call of an export; on 32-bit with ESP at the export's first
// instruction `entryOffset` bytes past a multiple of 16 (0, 4, 8 or 12), or
// 12 past (the offset of a 16-byte aligned caller) when negative.
int32_t callExport(Which which, uintptr_t first, int32_t count, int entryOffset = -1);
int32_t deliverVBA(double *target, int32_t limit);
int32_t receiveVBA(const double *source, int32_t length);
int32_t trigger(Which which, int32_t length, ArrayCallback proc = nullptr);

// The calls of each export (by Which) since the last markCalls, from every
// thread: the runner judges each group's calls by them.
void markCalls();
std::array<CallRecord, 4> callsSinceMark();

// The exports of a module (the one checked, or a copy of it loaded apart)
// for calls from threads of the checker's own: each call goes through the
// trampoline and is recorded with the export of its name, as callExport's
// are, but names no call for a crash report (threads would overwrite each
// other's).
class CheckedExchange {
public:
  CheckedExchange() = default;
  explicit CheckedExchange(const host::Module &module);
  bool complete() const;
  int32_t deliverVBA(double *target, int32_t limit) const;
  int32_t receiveVBA(const double *source, int32_t length) const;
  int32_t trigger_writeVBA(ArrayCallback proc, int32_t length) const;
  int32_t trigger_readVBA(ArrayCallback proc, int32_t length) const;

private:
  int32_t call(Which which, uintptr_t first, int32_t count) const;
  void *addresses_[4] = {};
};

template <typename A> uintptr_t word(A value) {
  if constexpr (std::is_pointer_v<A>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uint32_t>(value);
  }
}

// What the procedure saw on its calls in this thread and does on each.
// The operations call it without context, so it works on this record.
struct ProcedureLog {
  int calls = 0;
  int32_t count = -1;
  const double *address = nullptr;
  std::vector<double> seen;    // the buffer as it found it (the first `keep`)
  size_t keep = 16;            // how many elements to keep in `seen`
  std::vector<double> toWrite; // written into the buffer, up to its count
  int32_t result = 0;          // what it returns
  fp::Settings settings{};     // the floating-point settings it ran in
#if defined(_WIN64)
  // For the unwinding checks: the frames of the module (`module` its
  // handle) between the procedure and the export, looked up when `walk` is
  // set; the first of them without unwind information; and a throw.
  bool walk = false;
  const void *module = nullptr;
  std::vector<uintptr_t> moduleFrames; // return addresses in the module
  uintptr_t noUnwindAt = 0;
  uintptr_t lostAt = 0; // a routine outside the module without unwind information
  // The preserved registers unwound from the procedure through the module's
  // frames to the trampoline's: checked, and those that differ from what it
  // held at the call (host::changedRegisters bits).
  bool unwoundChecked = false;
  uint32_t unwoundChanged = 0;
  bool raise = false; // throws ProcedureException{result} once it has recorded
  // For the home space check: the 32 bytes above the procedure's return
  // address, read as four words; unless one of them lies in the image at
  // [imageBegin, imageEnd), the procedure then stores its arguments there,
  // as unoptimised code does.
  bool homeSpace = false;
  uintptr_t imageBegin = 0, imageEnd = 0;
  uintptr_t homeWords[4] = {};
  bool homeWritten = false;
#endif
};
#if defined(_WIN64)
struct ProcedureException {
  int32_t token;
};
#endif
ProcedureLog &procedureLog();
// Gives the thread that makes it a log of its own while it lives; other
// threads than the main one make one before they call. (A thread_local
// object with a destructor can crash the thread's exit in this runtime.)
class OwnLog {
public:
  OwnLog();
  ~OwnLog();
  OwnLog(const OwnLog &) = delete;
  OwnLog &operator=(const OwnLog &) = delete;

private:
  ProcedureLog log_;
  ProcedureLog *previous_;
};
void resetLog(std::vector<double> toWrite, int32_t result, size_t keep = 16);
// Records its call, copies the buffer's first elements, writes `toWrite`.
// No floating-point arithmetic, so it runs in any settings a host may have.
// An entry routine in assembly (procedure_entry_*.S) records ESP or RSP and
// DF at its first instruction and calls checkRecordingProcedure.
extern "C" int32_t DBLBRIDGE_CALL checkProcedureEntry(double *elements, int32_t length);
extern "C" int32_t checkRecordingProcedure(double *elements, int32_t length, uintptr_t entryStack,
                                           uintptr_t entryFlags);
inline constexpr ArrayCallback procedure = checkProcedureEntry;

// Problems with how the procedure was called: once, with `count` elements.
void expectOneCall(Problems &problems, const char *operation, int32_t count);

bool sameBits(double a, double b);
bool sameBits(const std::vector<double> &a, const std::vector<double> &b);

} // namespace check
