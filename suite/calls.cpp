#include "calls.h"

#include <algorithm>
#include <cstring>

#if defined(__i386__)
#include "checked_call.h"
#endif

namespace check {

namespace {

Export g_exports[] = {
    {"deliverVBA", 1}, {"receiveVBA", 2}, {"trigger_readVBA", 3}, {"trigger_writeVBA", 4}};
ProcedureLog g_mainLog;
thread_local ProcedureLog *g_current = &g_mainLog;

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
  Export &e = g_exports[which];
  const InModule in(entryOffset < 0 ? std::string(e.name)
                                    : format("%s, called with ESP %d bytes past a multiple of 16",
                                             e.name, entryOffset));
#if defined(__i386__)
  // By default as a caller that keeps ESP at a multiple of 16 before its
  // call instruction; the check of the stack offsets tries the others.
  CallCheck seen{-1, 0};
  const auto offset = static_cast<uint32_t>(entryOffset < 0 ? 12 : entryOffset);
  const int32_t result = checkedCallAt(e.address, first, word(count), &seen, offset);
  ++e.calls;
  if (e.espDelta == 0) {
    e.espDelta = seen.espDelta;
  }
  e.registersLost |= seen.registersKept != 1;
  e.lastEspDelta = seen.espDelta;
  e.lastRegistersKept = seen.registersKept == 1;
  return result;
#else
  (void)entryOffset;
  // x64 has one convention: both arguments in registers, whatever their type.
  using Fn = int32_t (*)(uintptr_t, int32_t);
  return host::as<Fn>(e.address)(first, count);
#endif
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

ProcedureLog &procedureLog() { return *g_current; }

OwnLog::OwnLog() : previous_(g_current) { g_current = &log_; }
OwnLog::~OwnLog() { g_current = previous_; }

void resetLog(std::vector<double> toWrite, int32_t result, size_t keep) {
  *g_current = ProcedureLog{};
  g_current->toWrite = std::move(toWrite);
  g_current->result = result;
  g_current->keep = keep;
}

int32_t DBLBRIDGE_CALL procedure(double *elements, int32_t length) {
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
