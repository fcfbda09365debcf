#include "calls.h"

#include "checked_call.h"
#include "loaded_image.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace check {

namespace {

Export named(const char *name, unsigned short ordinal) {
  Export e;
  e.name = name;
  e.ordinal = ordinal;
  return e;
}

Export g_exports[] = {named("deliverVBA", 1), named("receiveVBA", 2), named("trigger_readVBA", 3),
                      named("trigger_writeVBA", 4)};
// The calls since the runner's mark. Threads of the checker's own call the
// exports at once: every record is kept under one lock.
std::array<CallRecord, 4> g_sinceMark;
std::mutex g_recordLock;
ProcedureLog g_mainLog;
thread_local ProcedureLog *g_current = &g_mainLog;

// What the procedure found at its first instruction in this thread, since
// the innermost export call that is running began.
struct Entries {
  int calls = 0;
  int misaligned = 0;
  int stackOffset = 0;
  int direction = 0;
};
thread_local Entries t_entries;

#if defined(_WIN64)
// The trampoline's check of the export call that is running in this
// thread: the values it loaded into the preserved registers.
thread_local const CallCheck *t_inFlight = nullptr;

class InFlight {
public:
  explicit InFlight(const CallCheck *check) : outer_(t_inFlight) { t_inFlight = check; }
  ~InFlight() { t_inFlight = outer_; }
  InFlight(const InFlight &) = delete;
  InFlight &operator=(const InFlight &) = delete;

private:
  const CallCheck *outer_;
};

// The preserved registers of `context`, unwound to the trampoline's frame,
// against the values the trampoline loaded before the call.
void compareUnwound(ProcedureLog &log, const CONTEXT &context) {
  if (t_inFlight == nullptr) {
    return;
  }
  CallCheck unwound = *t_inFlight;
  const DWORD64 words[8] = {context.Rbx, context.Rbp, context.Rsi, context.Rdi,
                            context.R12, context.R13, context.R14, context.R15};
  std::copy(words, words + 8, unwound.after);
  const M128A xmm[10] = {context.Xmm6,  context.Xmm7,  context.Xmm8,  context.Xmm9,  context.Xmm10,
                         context.Xmm11, context.Xmm12, context.Xmm13, context.Xmm14, context.Xmm15};
  for (int i = 0; i < 10; ++i) {
    unwound.after[8 + 2 * i] = xmm[i].Low;
    unwound.after[9 + 2 * i] = static_cast<uintptr_t>(xmm[i].High);
  }
  log.unwoundChecked = true;
  log.unwoundChanged = host::changedRegisters(unwound);
}
#endif

// Each export call counts the procedure's entries of its own: those of an
// export called from inside the procedure are that call's.
class OwnEntries {
public:
  OwnEntries() : outer_(t_entries) { t_entries = {}; }
  ~OwnEntries() { t_entries = outer_; }
  OwnEntries(const OwnEntries &) = delete;
  OwnEntries &operator=(const OwnEntries &) = delete;

private:
  Entries outer_;
};

// What the trampoline saw, into a record.
void add(CallRecord &r, const CallCheck &seen, uint32_t changed, const Entries &entries) {
  ++r.calls;
  if (r.espDelta == 0) {
    r.espDelta = seen.espDelta;
  }
  r.registersChanged |= changed;
  if (seen.x87Tag != host::kX87AllEmpty && r.x87Left++ == 0) {
    r.x87Tag = seen.x87Tag;
  }
  // Exception flags, stack fault and error summary: the trampoline cleared
  // them before the call.
  if ((seen.x87Status & 0xff) != 0 && r.x87Flagged++ == 0) {
    r.x87Status = seen.x87Status;
  }
  r.directionLeft += (seen.flags & host::kDirectionFlag) != 0 ? 1 : 0;
  r.procedureCalls += entries.calls;
  if (entries.misaligned != 0 && r.procedureMisaligned == 0) {
    r.procedureStackOffset = entries.stackOffset;
  }
  r.procedureMisaligned += entries.misaligned;
  r.procedureDirection += entries.direction;
}

// Into the export's record of the run and of the calls since the mark.
void record(Which which, const CallCheck &seen, const Entries &entries) {
  const uint32_t changed = host::changedRegisters(seen);
  const std::lock_guard<std::mutex> hold(g_recordLock);
  Export &e = g_exports[which];
  add(e, seen, changed, entries);
  add(g_sinceMark[which], seen, changed, entries);
  e.lastEspDelta = seen.espDelta;
  e.lastRegistersChanged = changed;
}

// The call through the trampoline, recorded; on 32-bit with ESP at the
// export's first instruction `offset` bytes past a multiple of 16.
int32_t checkedCallOf(Which which, const void *address, uintptr_t first, int32_t count,
                      uint32_t offset) {
  CallCheck seen = host::newCallCheck();
  const OwnEntries entries;
#if defined(__i386__)
  const int32_t result = checkedCallAt(address, first, word(count), &seen, offset);
#else
  // x64 has one convention: both arguments in registers, whatever their
  // type; the count is a 32-bit value in a 64-bit register.
  (void)offset;
  const InFlight inFlight(&seen);
  const int32_t result = checkedCall(address, first, word(count), &seen);
#endif
  record(which, seen, t_entries);
  return result;
}

#if defined(_WIN64)
// Walks the frames above this routine by their unwind information until it
// has passed through the module: keeps the module's return addresses, and
// the first address, in the module or before it, without unwind information.
void walkModuleFrames(ProcedureLog &log) {
  CONTEXT context;
  RtlCaptureContext(&context);
  bool inModule = false;
  for (int depth = 0; depth < 32 && context.Rip != 0; ++depth) {
    const HMODULE owner = moduleHolding(reinterpret_cast<const void *>(context.Rip));
    const bool here = owner != nullptr && owner == log.module;
    if (here) {
      inModule = true;
      log.moduleFrames.push_back(context.Rip);
    } else if (inModule) {
      // The first frame past the module: the trampoline's, as an exception
      // unwinding from the procedure would find it.
      compareUnwound(log, context);
      return;
    }
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
    if (function == nullptr) {
      // A routine without an entry is taken for a leaf, whose return
      // address is at RSP: true of no routine that calls the procedure.
      (here ? log.noUnwindAt : log.lostAt) = context.Rip;
      return;
    }
    void *handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context, &handlerData,
                     &establisher, nullptr);
  }
}
#endif

} // namespace

std::span<Export, 4> exports() { return g_exports; }

void resolveExports(const host::Module &module) {
  for (Export &e : g_exports) {
    e.address = module.symbol(e.name);
  }
}

bool present(Problems &problems, Which which) {
  const Export &e = g_exports[which];
  if (e.address == nullptr) {
    problems.push_back(format("%s is not exported, so not called (VBA: error 453, Can't find DLL "
                              "entry point)",
                              e.name));
  }
  return e.address != nullptr;
}

int32_t callExport(Which which, uintptr_t first, int32_t count, int entryOffset) {
  const Export &e = g_exports[which];
  const InModule in(entryOffset < 0 ? std::string(e.name)
                                    : format("%s, called with ESP %d bytes past a multiple of 16",
                                             e.name, entryOffset));
  // By default as a caller that keeps ESP at a multiple of 16 before its
  // call instruction; the check of the stack offsets tries the others.
  return checkedCallOf(which, e.address, first, count,
                       static_cast<uint32_t>(entryOffset < 0 ? 12 : entryOffset));
}

int32_t deliverVBA(double *target, int32_t limit) {
  return callExport(kDeliver, word(target), limit);
}
int32_t receiveVBA(const double *source, int32_t length) {
  return callExport(kReceive, word(source), length);
}
int32_t trigger(Which which, int32_t length, ArrayCallback proc) {
  return callExport(which, word(proc != nullptr ? proc : procedure), length);
}

void markCalls() {
  const std::lock_guard<std::mutex> hold(g_recordLock);
  g_sinceMark = {};
}

std::array<CallRecord, 4> callsSinceMark() {
  const std::lock_guard<std::mutex> hold(g_recordLock);
  return g_sinceMark;
}

CheckedExchange::CheckedExchange(const host::Module &module) {
  for (size_t i = 0; i < 4; ++i) {
    addresses_[i] = module.symbol(g_exports[i].name);
  }
}

bool CheckedExchange::complete() const {
  return std::all_of(std::begin(addresses_), std::end(addresses_),
                     [](const void *a) { return a != nullptr; });
}

int32_t CheckedExchange::call(Which which, uintptr_t first, int32_t count) const {
  return checkedCallOf(which, addresses_[which], first, count, 12);
}

int32_t CheckedExchange::deliverVBA(double *target, int32_t limit) const {
  return call(kDeliver, word(target), limit);
}
int32_t CheckedExchange::receiveVBA(const double *source, int32_t length) const {
  return call(kReceive, word(source), length);
}
int32_t CheckedExchange::trigger_writeVBA(ArrayCallback proc, int32_t length) const {
  return call(kWrite, word(proc), length);
}
int32_t CheckedExchange::trigger_readVBA(ArrayCallback proc, int32_t length) const {
  return call(kRead, word(proc), length);
}

ProcedureLog &procedureLog() { return *g_current; }

OwnLog::OwnLog() : previous_(g_current) { g_current = &log_; }
OwnLog::~OwnLog() { g_current = previous_; }

void resetLog(std::vector<double> toWrite, int32_t result, size_t keep) {
  *g_current = ProcedureLog{};
  g_current->toWrite = std::move(toWrite);
  g_current->result = result;
  g_current->keep = keep;
}

extern "C" int32_t checkRecordingProcedure(double *elements, int32_t length, uintptr_t entryStack,
                                           uintptr_t entryFlags) {
  ++t_entries.calls;
#if defined(_WIN64)
  // The caller's call instruction had RSP at a multiple of 16.
  const int offset = static_cast<int>(entryStack % 16);
  if (offset != 8 && t_entries.misaligned++ == 0) {
    t_entries.stackOffset = offset;
  }
#else
  (void)entryStack; // the standard convention promises 4-byte alignment only
#endif
  t_entries.direction += (entryFlags & host::kDirectionFlag) != 0 ? 1 : 0;
  g_current->settings = fp::current();
  ++g_current->calls;
  g_current->count = length;
  g_current->address = elements;
  g_current->seen.clear();
  if (elements != nullptr && length > 0) {
    const size_t count = static_cast<size_t>(length);
    g_current->seen.assign(elements, elements + std::min(count, g_current->keep));
    std::copy_n(g_current->toWrite.begin(), std::min(count, g_current->toWrite.size()), elements);
  }
#if defined(_WIN64)
  if (g_current->homeSpace) {
    auto *home = reinterpret_cast<uintptr_t *>(entryStack + sizeof(uintptr_t));
    std::copy_n(home, 4, g_current->homeWords);
    const ProcedureLog &log = *g_current;
    if (std::none_of(home, home + 4,
                     [&](uintptr_t w) { return w >= log.imageBegin && w < log.imageEnd; })) {
      home[0] = reinterpret_cast<uintptr_t>(elements);
      home[1] = static_cast<uint32_t>(length);
      home[2] = 0;
      home[3] = 0;
      g_current->homeWritten = true;
    }
  }
  if (g_current->walk) {
    walkModuleFrames(*g_current);
  }
  if (g_current->raise) {
    throw ProcedureException{g_current->result};
  }
#endif
  return g_current->result;
}

void expectOneCall(Problems &problems, const char *operation, int32_t count) {
  if (g_current->calls != 1) {
    problems.push_back(format("%s called the procedure %d times", operation, g_current->calls));
  } else if (g_current->count != count) {
    problems.push_back(format("%s called the procedure with count %d, not %d", operation,
                              g_current->count, count));
  }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

} // namespace check
