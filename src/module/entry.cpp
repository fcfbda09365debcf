// Entry routine of the Windows module. The library keeps no per-process or
// per-thread state, so every loader notification (process and thread attach
// and detach) is simply answered with success.
#include <windows.h>

extern "C" BOOL WINAPI dblbridgeEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#if defined(_WIN64)
namespace {
// x64 code reaches everything relative to the instruction pointer, so the
// linker finds no absolute address to list and writes no base relocation
// table; Windows moves an image for ASLR only when it has one. This absolute
// address of the entry routine, kept in the image, gives the table its entry.
[[gnu::used]] const void *const relocatedEntryAddress =
    reinterpret_cast<const void *>(&dblbridgeEntry);
} // namespace
#endif
