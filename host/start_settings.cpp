#include "start_settings.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {

// MXCSR and the x87 control word of a context, as one place holds them.
#if defined(_WIN64)
constexpr DWORD kFlags = CONTEXT_FLOATING_POINT;

void put(CONTEXT &context, uint32_t mxcsr, uint16_t x87) {
  context.MxCsr = mxcsr;
  context.FltSave.MxCsr = mxcsr;
  context.FltSave.ControlWord = x87;
}

void get(const CONTEXT &context, uint32_t &mxcsr, uint16_t &x87) {
  mxcsr = context.MxCsr;
  x87 = context.FltSave.ControlWord;
}
#else
// The FXSAVE image of CONTEXT_EXTENDED_REGISTERS: the control word at 0,
// MXCSR at 24.
constexpr DWORD kFlags = CONTEXT_FLOATING_POINT | CONTEXT_EXTENDED_REGISTERS;
constexpr size_t kFxControlWord = 0;
constexpr size_t kFxMxcsr = 24;

void put(CONTEXT &context, uint32_t mxcsr, uint16_t x87) {
  context.FloatSave.ControlWord = x87;
  std::memcpy(context.ExtendedRegisters + kFxControlWord, &x87, sizeof x87);
  std::memcpy(context.ExtendedRegisters + kFxMxcsr, &mxcsr, sizeof mxcsr);
}

void get(const CONTEXT &context, uint32_t &mxcsr, uint16_t &x87) {
  x87 = static_cast<uint16_t>(context.FloatSave.ControlWord);
  std::memcpy(&mxcsr, context.ExtendedRegisters + kFxMxcsr, sizeof mxcsr);
}
#endif

bool fail(std::string *error, const char *what) {
  if (error != nullptr) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed with error %lu", what, GetLastError());
    *error = text;
  }
  return false;
}

} // namespace

bool setStartSettings(HANDLE thread, uint32_t mxcsr, uint16_t x87, std::string *error) {
  // CONTEXT must be 16-byte aligned on x64.
  alignas(16) CONTEXT context;
  std::memset(&context, 0, sizeof context);
  context.ContextFlags = kFlags;
  if (!GetThreadContext(thread, &context)) {
    return fail(error, "GetThreadContext");
  }
  put(context, mxcsr, x87);
  context.ContextFlags = kFlags;
  if (!SetThreadContext(thread, &context)) {
    return fail(error, "SetThreadContext");
  }
  alignas(16) CONTEXT back;
  std::memset(&back, 0, sizeof back);
  back.ContextFlags = kFlags;
  if (!GetThreadContext(thread, &back)) {
    return fail(error, "GetThreadContext (reading back)");
  }
  uint32_t gotMxcsr = 0;
  uint16_t gotX87 = 0;
  get(back, gotMxcsr, gotX87);
  if (gotMxcsr != mxcsr || gotX87 != x87) {
    if (error != nullptr) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the thread kept MXCSR 0x%04X and x87 0x%04X, not 0x%04X and 0x%04X",
                    static_cast<unsigned>(gotMxcsr), static_cast<unsigned>(gotX87),
                    static_cast<unsigned>(mxcsr), static_cast<unsigned>(x87));
      *error = text;
    }
    return false;
  }
  return true;
}

} // namespace host
