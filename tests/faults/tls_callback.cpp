// A TLS directory with a callback, the way a runtime's start-up code has
// one: the loader calls it for each process and thread attach, before the
// entry routine and with no way for a host to stop it.
#include <windows.h>

namespace {

volatile LONG attaches = 0;

void NTAPI onAttach(PVOID, DWORD, PVOID) { InterlockedIncrement(&attaches); }

} // namespace

// The names the linker looks for: it points the TLS directory entry at
// _tls_used. The callbacks run from .CRT$XLB up to a null pointer.
extern "C" {
extern const PIMAGE_TLS_CALLBACK tlsCallbacks[];
extern const IMAGE_TLS_DIRECTORY _tls_used;
ULONG _tls_index = 0;
__attribute__((section(".tls"), used)) char _tls_start = 0;
__attribute__((section(".tls$ZZZ"), used)) char _tls_end = 0;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK tlsCallbacks[] = {onAttach};
__attribute__((section(".CRT$XLZ"), used)) const PIMAGE_TLS_CALLBACK tlsCallbacksEnd = nullptr;
__attribute__((used))
const IMAGE_TLS_DIRECTORY _tls_used = {reinterpret_cast<ULONG_PTR>(&_tls_start),
                                       reinterpret_cast<ULONG_PTR>(&_tls_end),
                                       reinterpret_cast<ULONG_PTR>(&_tls_index),
                                       reinterpret_cast<ULONG_PTR>(tlsCallbacks),
                                       0,
                                       {0}};
}
