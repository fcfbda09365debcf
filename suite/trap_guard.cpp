#include "trap_guard.h"

#include "report.h"

#include <windows.h>

#include <cstdint>

namespace check {

namespace {

DWORD g_thread = 0;
std::string g_trapped;
// Traps since the last take. Were the masks in the context not taken back
// into the thread, the instruction would trap again and again: past a
// bound the trap goes on to the crash report instead.
int g_traps = 0;
constexpr int kMostTraps = 64;

bool isFloatingPointTrap(DWORD code) {
  switch (code) {
  case STATUS_FLOAT_DENORMAL_OPERAND:
  case STATUS_FLOAT_DIVIDE_BY_ZERO:
  case STATUS_FLOAT_INEXACT_RESULT:
  case STATUS_FLOAT_INVALID_OPERATION:
  case STATUS_FLOAT_OVERFLOW:
  case STATUS_FLOAT_STACK_CHECK:
  case STATUS_FLOAT_UNDERFLOW:
  case STATUS_FLOAT_MULTIPLE_FAULTS:
  case STATUS_FLOAT_MULTIPLE_TRAPS:
    return true;
  default:
    return false;
  }
}

// The exceptions among the six flag bits that x87 and SSE share.
std::string named(uint32_t flags) {
  static const char *const kNames[] = {"invalid-operation", "denormal-operand", "divide-by-zero",
                                       "overflow",          "underflow",        "inexact-result"};
  std::vector<std::string> names;
  for (unsigned bit = 0; bit < 6; ++bit) {
    if ((flags & (1u << bit)) != 0) {
      names.push_back(kNames[bit]);
    }
  }
  return join(names, " and ");
}

LONG CALLBACK onTrap(EXCEPTION_POINTERS *info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!isFloatingPointTrap(code) || GetCurrentThreadId() != g_thread || ++g_traps > kMostTraps) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  CONTEXT *context = info->ContextRecord;
#if defined(_WIN64)
  DWORD &mxcsr = context->MxCsr;
  WORD &x87Control = context->FltSave.ControlWord;
  WORD &x87Status = context->FltSave.StatusWord;
#else
  // FXSAVE layout: MXCSR at byte 24 of the extended registers.
  DWORD scratch = 0x1f80;
  DWORD &mxcsr = (context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS
                     ? *reinterpret_cast<DWORD *>(&context->ExtendedRegisters[24])
                     : scratch;
  DWORD &x87Control = context->FloatSave.ControlWord;
  DWORD &x87Status = context->FloatSave.StatusWord;
#endif
  // An exception traps when its flag is raised and its mask bit is clear.
  const uint32_t sse = mxcsr & 0x3f & ~(mxcsr >> 7);
  const uint32_t x87 = x87Status & 0x3f & ~x87Control;
  std::string what;
  if (sse != 0) {
    what = "the SSE " + named(sse) + " exception";
  }
  if (x87 != 0) {
    what += (what.empty() ? "the x87 " : " and the x87 ") + named(x87) + " exception";
  }
  if (what.empty()) {
    what = "a floating-point exception";
  }
  if (g_trapped.empty()) {
    g_trapped = what + format(" (0x%08lX)", code);
  }
  // Every exception masked and the x87's pending ones cleared; the
  // instruction runs again and gives the masked result.
  mxcsr |= 0x1f80;
  x87Control |= 0x3f;
  x87Status &= static_cast<WORD>(~0x80ff);
#if defined(_WIN64)
  context->FltSave.MxCsr = mxcsr;
#else
  // The FXSAVE image holds the x87 control and status words too (bytes 0
  // and 2), and a thread resumes from it when it is there.
  if ((context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
    auto *image = reinterpret_cast<WORD *>(context->ExtendedRegisters);
    image[0] = static_cast<WORD>(image[0] | 0x3f);
    image[1] = static_cast<WORD>(image[1] & ~0x80ff);
  }
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

TrapGuard::TrapGuard() {
  g_thread = GetCurrentThreadId();
  g_trapped.clear();
  handler_ = AddVectoredExceptionHandler(1, onTrap);
}

TrapGuard::~TrapGuard() {
  RemoveVectoredExceptionHandler(handler_);
  g_thread = 0;
}

std::string TrapGuard::take() {
  std::string trapped;
  trapped.swap(g_trapped);
  g_traps = 0;
  return trapped;
}

} // namespace check
