// Modules that keep what they take of the process: a handle at each call,
// or a thread started at each load that outlives FreeLibrary. The four
// operations are the product's, exported under their names by faults.def.
#include "dblbridge.h"

#include <windows.h>

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  return deliverVBA(target, limit);
}
extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
#if defined(DBLBRIDGE_FAULT_HANDLE_PER_CALL)
  // An event made for the call and never closed.
  CreateEventW(nullptr, TRUE, FALSE, nullptr);
#endif
  return receiveVBA(source, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  return trigger_readVBA(proc, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  return trigger_writeVBA(proc, length);
}

extern "C" BOOL WINAPI faultyEntry(HINSTANCE, DWORD reason, LPVOID) {
#if defined(DBLBRIDGE_FAULT_THREAD_PER_LOAD)
  if (reason == DLL_PROCESS_ATTACH) {
    // A thread of its own that no one ends, in kernel32's SleepEx, which
    // never returns to the module's code: it outlives FreeLibrary.
    CloseHandle(CreateThread(
        nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void *>(&SleepEx)),
        reinterpret_cast<void *>(INFINITE), 0, nullptr));
  }
#endif
  (void)reason;
  return TRUE;
}
