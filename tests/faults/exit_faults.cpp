// Modules with an entry routine of their own that hangs at every
// FreeLibrary, or that fails only at process exit (an access violation in
// its code, or a call through a null pointer), when the loader calls it
// for process detach with a non-null reserved pointer (the process ends
// without FreeLibrary, as Office does when it closes), which FreeLibrary
// never shows; and one whose entry routine at exit calls a system function
// that raises an exception in its own code and handles it, as the system's
// DLLs do, which is no crash of the module's. The four operations are the
// product's, exported under their names by faults.def.
#include "dblbridge.h"

#include <windows.h>

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  return deliverVBA(target, limit);
}
extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
  return receiveVBA(source, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  return trigger_readVBA(proc, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  return trigger_writeVBA(proc, length);
}

#if defined(DBLBRIDGE_FAULT_DETACH_CRASH) || defined(DBLBRIDGE_FAULT_DETACH_NULL_CALL)
namespace {
// Set up at process attach only when the process keeps running; null at
// exit, as a pointer to what an exiting process has already torn down.
int *volatile g_state = nullptr;
// A routine of what is torn down at exit, taken at attach from what the
// loader passes there: null for LoadLibrary (the compiler cannot know).
void (*volatile g_release)() = nullptr;
} // namespace
#endif

#if defined(DBLBRIDGE_EXIT_HANDLED_ELSEWHERE)
namespace {
// Reserved and never committed: reading it faults.
void *g_reserved = nullptr;
} // namespace
#endif

extern "C" BOOL WINAPI faultyEntry(HINSTANCE, DWORD reason, LPVOID reserved) {
#if defined(DBLBRIDGE_EXIT_HANDLED_ELSEWHERE)
  if (reason == DLL_PROCESS_ATTACH) {
    g_reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  }
#endif
#if defined(DBLBRIDGE_FAULT_UNLOAD_HANG)
  // Waits at every FreeLibrary for something that never comes.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    WaitForSingleObject(GetCurrentProcess(), INFINITE);
  }
#endif
#if defined(DBLBRIDGE_FAULT_DETACH_NULL_CALL)
  if (reason == DLL_PROCESS_ATTACH) {
    g_release = reinterpret_cast<void (*)()>(reserved);
  }
#endif
  if (reason != DLL_PROCESS_DETACH || reserved == nullptr) {
    return TRUE;
  }
#if defined(DBLBRIDGE_FAULT_DETACH_HANG)
  // Waits for the process to end, which it cannot while this thread waits.
  WaitForSingleObject(GetCurrentProcess(), INFINITE);
#elif defined(DBLBRIDGE_FAULT_DETACH_CRASH)
  *g_state = 0;
#elif defined(DBLBRIDGE_FAULT_DETACH_NULL_CALL)
  // Calls through the null pointer: the exception is raised at address 0.
  g_release();
#elif defined(DBLBRIDGE_EXIT_HANDLED_ELSEWHERE)
  // It reads the page inside a handler of its own, which catches the fault.
  if (g_reserved != nullptr && !IsBadReadPtr(g_reserved, 1)) {
    return FALSE;
  }
#endif
  return TRUE;
}
