// Modules with one fault in the state they keep between calls or threads:
// the product's four operations, wrapped to add the fault that the build
// selects with DBLBRIDGE_FAULT_<NAME>. faults.def exports the wrappers under
// the product's names and ordinals.
#include "dblbridge.h"

#include <xmmintrin.h>

#include <cstring>

namespace {

constexpr uint32_t kLibrarySettings = 0x1f80; // MXCSR: nearest, all masked
constexpr uint32_t kStatusFlags = 0x3f;

#if defined(DBLBRIDGE_FAULT_CACHED_TABLE)
// The reciprocals worked out once, at the first call, in whatever settings
// its caller had, and kept for every call after.
double g_table[1000];
bool g_tableMade = false;

void fromTable(double *target, int32_t count) {
  if (!g_tableMade) {
    for (int k = 1; k <= 1000; ++k) {
      g_table[k - 1] = 1.0 / static_cast<double>(k);
    }
    g_tableMade = true;
  }
  // Element by element over what the product wrote: the barrier keeps the
  // compiler from making the loop a second memmove of the runtime's, which
  // the heap's checks would count.
  for (int32_t i = 0; i < count; ++i) {
    target[i] = g_table[i];
    asm volatile("" : : : "memory");
  }
}
#endif

#if defined(DBLBRIDGE_FAULT_STATIC_MXCSR)
// The host's MXCSR kept in one variable for the whole process: a second
// thread's call overwrites the first's before it is handed back.
uint32_t g_hostMxcsr;

void enter() {
  g_hostMxcsr = _mm_getcsr();
  _mm_setcsr((g_hostMxcsr & kStatusFlags) | kLibrarySettings);
}
void leave() { _mm_setcsr(g_hostMxcsr); }
#else
void enter() {}
void leave() {}
#endif

#if defined(DBLBRIDGE_FAULT_SETTINGS_ON_EMPTY)
// The library's settings taken at the start of the call, and the host's
// not handed back when the count was 0 or less.
void leftInLibrarySettings(int32_t count) {
  if (count <= 0) {
    _mm_setcsr((_mm_getcsr() & kStatusFlags) | kLibrarySettings);
  }
}
#else
void leftInLibrarySettings(int32_t) {}
#endif

// trigger_readVBA or trigger_writeVBA.
int32_t triggered(int32_t(DBLBRIDGE_CALL *operation)(ArrayCallback, int32_t), ArrayCallback proc,
                  int32_t length) {
#if defined(DBLBRIDGE_FAULT_DROPS_PROCEDURE_SETTINGS)
  // The host's register as it came, put back after the call: what the
  // procedure changed in it is lost.
  const uint32_t host = _mm_getcsr();
  const int32_t result = operation(proc, length);
  _mm_setcsr(host);
  return result;
#else
  const int32_t result = operation(proc, length);
  leftInLibrarySettings(length);
  return result;
#endif
}

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  enter();
  const int32_t n = deliverVBA(target, limit);
#if defined(DBLBRIDGE_FAULT_CACHED_TABLE)
  fromTable(target, n);
#endif
  leave();
  leftInLibrarySettings(limit);
  return n;
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
  enter();
  const int32_t result = receiveVBA(source, length);
  leave();
  leftInLibrarySettings(length);
  return result;
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  return triggered(trigger_readVBA, proc, length);
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  return triggered(trigger_writeVBA, proc, length);
}
