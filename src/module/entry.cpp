// Entry routine of the Windows module. The library keeps no per-process or
// per-thread state, so every loader notification (process and thread attach
// and detach) is simply answered with success.
#include <windows.h>

extern "C" BOOL WINAPI dblbridgeEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
