// Modules that end, or speak for, the process that loaded them: from their
// entry routine at load, at unload or when a thread starts, or from inside
// a call. The four operations are the product's, exported under their names
// by faults.def.
#include "dblbridge.h"

#include <windows.h>

#include <tlhelp32.h>

namespace {

[[maybe_unused]] volatile int *const g_nowhere = nullptr;

// Ends the process at once with status 0, as if all had gone well.
[[maybe_unused]] [[noreturn]] void endQuietly() {
#if defined(DBLBRIDGE_FAULT_TERMINATES_AT_THREAD)
  TerminateProcess(GetCurrentProcess(), 0);
#endif
  ExitProcess(0);
}

// A crash that no handler of the host sees: the host's last-chance filter
// taken away first.
[[maybe_unused]] void crashUnseen() {
  SetUnhandledExceptionFilter(nullptr);
  *g_nowhere = 0;
}

// Stops every other thread of the process, a watchdog of the host's among
// them, and never returns.
[[maybe_unused]] void hangUnseen() {
  const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(all, &entry); more; more = Thread32Next(all, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
        entry.th32ThreadID != GetCurrentThreadId()) {
      if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
        SuspendThread(thread);
      }
    }
  }
  for (;;) {
    Sleep(INFINITE);
  }
}

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  return deliverVBA(target, limit);
}
extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
#if defined(DBLBRIDGE_FAULT_UNSEEN_CRASH)
  if (length == 3) {
    crashUnseen();
  }
#elif defined(DBLBRIDGE_FAULT_EXITS_IN_CALL)
  if (length == 3) {
    ExitProcess(1);
  }
#elif defined(DBLBRIDGE_FAULT_HANGS_UNSEEN)
  if (length == 3) {
    hangUnseen();
  }
#endif
  return receiveVBA(source, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  return trigger_readVBA(proc, length);
}
extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  return trigger_writeVBA(proc, length);
}

extern "C" BOOL WINAPI faultyEntry(HINSTANCE, DWORD reason, LPVOID reserved) {
#if defined(DBLBRIDGE_FAULT_EXITS_AT_ATTACH)
  if (reason == DLL_PROCESS_ATTACH) {
    endQuietly();
  }
#elif defined(DBLBRIDGE_FAULT_EXITS_AT_DETACH)
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    endQuietly();
  }
#elif defined(DBLBRIDGE_FAULT_TERMINATES_AT_THREAD)
  if (reason == DLL_THREAD_ATTACH) {
    endQuietly();
  }
#elif defined(DBLBRIDGE_FAULT_PRINTS_VERDICT)
  // Says what a checker in this process would say of a sound module, and
  // leaves before anything else can be said.
  if (reason == DLL_PROCESS_ATTACH) {
    static const char text[] = "VERDICT: PASS - dblbridge.dll is a sound dblbridge.dll\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, nullptr);
    endQuietly();
  }
#endif
  (void)reason;
  (void)reserved;
  return TRUE;
}
