// A module with one fault, for the checker's cases: the product's own four
// operations, each wrapped to add the fault that the build selects with
// DBLBRIDGE_FAULT_<NAME>, and nothing else. faults.def exports the wrappers
// under the product's names and ordinals.
#include "dblbridge.h"
#include "own_triggers.h"

#include <windows.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(DBLBRIDGE_FAULT_CDECL)
// Exports of the C calling convention, which leave their arguments behind.
#define FAULTY_CALL __cdecl
#else
#define FAULTY_CALL DBLBRIDGE_CALL
#endif

namespace {

constexpr uint32_t kLibrarySettings = 0x1f80; // MXCSR: nearest, all masked

// Runs after every operation.
void afterCall() {
#if defined(DBLBRIDGE_FAULT_LEAVES_MXCSR)
  // Keeps the library's settings instead of handing the host its own back.
  _mm_setcsr((_mm_getcsr() & 0x3f) | kLibrarySettings);
#endif
}

// Runs at the start of every operation.
void beforeCall() {
#if defined(DBLBRIDGE_FAULT_MISALIGNED)
  // Built to assume the 16-byte stack alignment that VBA does not promise:
  // this aligned store, as vectorised code makes, faults on any other.
  alignas(16) __m128 slot;
  asm volatile("xorps %%xmm0, %%xmm0\n\tmovaps %%xmm0, %0" : "=m"(slot) : : "xmm0");
#elif defined(DBLBRIDGE_FAULT_EXTRA_IMPORT)
  SetLastError(0); // from KERNEL32.dll, which the module must not import
#endif
}

#if defined(DBLBRIDGE_FAULT_SHARED_BUFFER)
// One buffer for every call: no thread or nested call has one of its own.
constexpr int32_t kShared = 8192;
double g_shared[kShared];
#endif

// The caller's procedure, called through `calledProcedure`.
ArrayCallback g_procedure = nullptr;

int32_t DBLBRIDGE_CALL calledProcedure(double *elements, int32_t length) {
  const ArrayCallback procedure = g_procedure;
#if defined(DBLBRIDGE_FAULT_PROCEDURE_SETTINGS)
  // Runs the procedure in the library's settings, not the host's.
  const uint32_t host = _mm_getcsr();
  _mm_setcsr((host & 0x3f) | kLibrarySettings);
  const int32_t result = procedure(elements, length);
  _mm_setcsr(host);
  return result;
#elif defined(DBLBRIDGE_FAULT_REVERSED_SUM)
  // Reversed after the procedure: the library then sums from the end.
  const int32_t result = procedure(elements, length);
  std::reverse(elements, elements + std::max(length, 0));
  return result;
#elif defined(DBLBRIDGE_FAULT_SHARED_BUFFER)
  if (length <= 0 || length > kShared) {
    return procedure(elements, length);
  }
  const size_t bytes = static_cast<size_t>(length) * sizeof(double);
  std::memmove(g_shared, elements, bytes);
  const int32_t result = procedure(g_shared, length);
  std::memmove(elements, g_shared, bytes);
  return result;
#else
  return procedure(elements, length);
#endif
}

template <typename Operation>
int32_t callback(Operation operation, ArrayCallback procedure, int32_t length) {
#if defined(DBLBRIDGE_FAULT_BIG_COUNT)
  // Tells the procedure of the count it was asked for, though no buffer of
  // that many bytes can be had.
  if (procedure != nullptr && length >= (1 << 29)) {
    static double none[1];
    const int32_t result = procedure(none, length);
    return operation == trigger_writeVBA ? result : 0;
  }
#endif
  g_procedure = procedure;
  return operation(procedure != nullptr ? calledProcedure : nullptr, length);
}

} // namespace

extern "C" int32_t FAULTY_CALL faultyDeliverVBA(double *target, int32_t limit) {
  beforeCall();
#if defined(DBLBRIDGE_FAULT_SHARED_BUFFER)
  const int32_t n = deliverVBA(g_shared, std::min(limit, 1000));
  if (n > 0) {
    std::memmove(target, g_shared, static_cast<size_t>(n) * sizeof(double));
  }
#else
  const int32_t n = deliverVBA(target, limit);
#endif
#if defined(DBLBRIDGE_FAULT_HOST_ARITHMETIC)
  // The reciprocals again, computed in whatever settings the host has.
  for (int32_t k = 1; k <= n; ++k) {
    target[k - 1] = 1.0 / static_cast<double>(k);
  }
#endif
  afterCall();
  return n;
}

extern "C" int32_t FAULTY_CALL faultyReceiveVBA(const double *source, int32_t length) {
  beforeCall();
  int32_t result = 0;
#if defined(DBLBRIDGE_FAULT_X87_SUM) || defined(DBLBRIDGE_FAULT_REVERSED_SUM)
  // The caller's elements copied into a block of the heap's, as the
  // product copies them, and added there by the fault's own sum.
  const faults::Buffer copy = length > 0 ? faults::productBuffer(length) : faults::Buffer{};
  if (copy.block == nullptr) {
    result = receiveVBA(source, length);
  } else {
    std::memmove(copy.block, source, static_cast<size_t>(copy.count) * sizeof(double));
#if defined(DBLBRIDGE_FAULT_X87_SUM)
    // Adds on the x87, in whatever precision and rounding the host left
    // it; the product's step truncates the total.
    long double total = 0;
    for (int32_t i = 0; i < copy.count; ++i) {
      total += copy.block[i];
    }
    const auto one = static_cast<double>(total);
    result = faults::productSum(&one, 1);
#else
    // Adds from the last element to the first.
    std::reverse(copy.block, copy.block + copy.count);
    result = faults::productSum(copy.block, copy.count);
#endif
    std::free(copy.block);
  }
#elif defined(DBLBRIDGE_FAULT_SHARED_BUFFER)
  if (length > 0 && length <= kShared) {
    std::memmove(g_shared, source, static_cast<size_t>(length) * sizeof(double));
    source = g_shared;
  }
  result = receiveVBA(source, length);
#else
  result = receiveVBA(source, length);
#endif
  afterCall();
  return result;
}

extern "C" int32_t FAULTY_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  beforeCall();
  const int32_t result = callback(trigger_readVBA, proc, length);
  afterCall();
  return result;
}

extern "C" int32_t FAULTY_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  beforeCall();
  const int32_t result = callback(trigger_writeVBA, proc, length);
  afterCall();
  return result;
}

#if defined(DBLBRIDGE_FAULT_PINNED)
// An entry routine that pins the module: FreeLibrary never unloads it.
extern "C" BOOL WINAPI faultyEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&faultyEntry), &self);
  }
  return TRUE;
}
#elif defined(DBLBRIDGE_FAULT_OWN_NAME_ONLY)
// An entry routine that refuses to load under any other file name.
extern "C" BOOL WINAPI faultyEntry(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) {
    return TRUE;
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  constexpr char kName[] = "\\dblbridge.dll";
  constexpr DWORD kNameLength = sizeof kName - 1;
  return length >= kNameLength && lstrcmpiA(path + length - kNameLength, kName) == 0;
}
#endif
