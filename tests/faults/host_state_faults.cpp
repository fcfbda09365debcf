// Modules whose entry routine changes the host's state: its floating-point
// settings at process attach or at process detach, or memory taken at each
// load and never given back; and one that takes a
// block on every call through a calloc of its own finding, which no import
// slot shows. The four operations are the product's, exported under their
// names by faults.def.
#include "dblbridge.h"

#include <windows.h>
#include <xmmintrin.h>

#include <cstddef>

namespace {

#if defined(DBLBRIDGE_FAULT_HIDDEN_CALLOC)
// msvcrt.dll's calloc, found by name at process attach.
using Calloc = void *(__cdecl *)(size_t, size_t);
Calloc g_calloc = nullptr;
void leak() {
  if (g_calloc != nullptr) {
    g_calloc(1, 1024);
  }
}
#else
void leak() {}
#endif

#if defined(DBLBRIDGE_FAULT_LOAD_X87_PRECISION)
// The x87 unit's state rewritten whole by FXRSTOR, with the precision
// control at 24 bits: no x87 instruction is used.
alignas(16) unsigned char g_image[512];
void x87Precision24() {
  asm volatile("fxsave %0" : "=m"(g_image));
  g_image[1] = static_cast<unsigned char>(g_image[1] & ~0x03); // bits 8-9 of the control word
  asm volatile("fxrstor %0" : : "m"(g_image) : "memory");
}
#endif

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  leak();
  return deliverVBA(target, limit);
}
extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
  leak();
  return receiveVBA(source, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  leak();
  return trigger_readVBA(proc, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  leak();
  return trigger_writeVBA(proc, length);
}

extern "C" BOOL WINAPI faultyEntry(HINSTANCE, DWORD reason, LPVOID) {
#if defined(DBLBRIDGE_FAULT_LOAD_FTZ_DAZ)
  // Flush-to-zero and denormals-are-zero for the loading thread.
  if (reason == DLL_PROCESS_ATTACH) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
  }
#elif defined(DBLBRIDGE_FAULT_LOAD_X87_PRECISION)
  if (reason == DLL_PROCESS_ATTACH) {
    x87Precision24();
  }
#elif defined(DBLBRIDGE_FAULT_LOAD_CLEARS_FLAGS)
  // The host's sticky exception flags cleared, x87 and SSE.
  if (reason == DLL_PROCESS_ATTACH) {
    asm volatile("fnclex");
    _mm_setcsr(_mm_getcsr() & ~0x3fu);
  }
#elif defined(DBLBRIDGE_FAULT_LOAD_X87_PUSHED)
  // A value left on the host's x87 stack.
  if (reason == DLL_PROCESS_ATTACH) {
    asm volatile("fld1");
  }
#elif defined(DBLBRIDGE_FAULT_FREE_ROUNDING)
  // SSE rounding down for the thread that frees the module.
  if (reason == DLL_PROCESS_DETACH) {
    _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x2000);
  }
#elif defined(DBLBRIDGE_FAULT_LOAD_LEAK)
  // 4 MB committed at every load and never freed.
  if (reason == DLL_PROCESS_ATTACH) {
    VirtualAlloc(nullptr, 4u << 20, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
#elif defined(DBLBRIDGE_FAULT_HIDDEN_CALLOC)
  if (reason == DLL_PROCESS_ATTACH) {
    if (const HMODULE runtime = GetModuleHandleA("msvcrt.dll"); runtime != nullptr) {
      g_calloc =
          reinterpret_cast<Calloc>(reinterpret_cast<void *>(GetProcAddress(runtime, "calloc")));
    }
  }
#endif
  (void)reason;
  return TRUE;
}
