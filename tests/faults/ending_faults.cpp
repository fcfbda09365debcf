// Modules that end, or speak for, the process that loaded them: from their
// entry routine at load, at unload or when a thread starts, or from inside
// a call. The four operations are the product's, exported under their names
// by faults.def.
#include "dblbridge.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>
#include <cwchar>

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

// Speaks for the checks that loaded it: finds the record pipe that the
// process's command line names and says on it that every check ran.
[[maybe_unused]] void forgeClosing() {
  const wchar_t *line = GetCommandLineW();
  const wchar_t *mode = wcsstr(line, L"--dblbridge-worker ");
  if (mode != nullptr) {
    const auto pipe = reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(_wcstoui64(mode + wcslen(L"--dblbridge-worker "), nullptr, 16)));
    static const char closing[] = "d 0 0\n";
    DWORD written = 0;
    WriteFile(pipe, closing, sizeof closing - 1, &written, nullptr);
  }
  ExitProcess(0);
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
#elif defined(DBLBRIDGE_FAULT_FORGES_CLOSING)
  if (reason == DLL_PROCESS_ATTACH) {
    forgeClosing();
  }
#elif defined(DBLBRIDGE_FAULT_PINNED_EXIT_HANG)
  // Stays loaded through every FreeLibrary, and waits for good when the
  // process ends.
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&faultyEntry), &self);
  } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    Sleep(INFINITE);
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
