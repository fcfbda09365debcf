// The floating-point control settings a process's first thread starts
// with: a parent creates the child with CREATE_SUSPENDED, sets them here
// and resumes it, so that the child begins in the parent's settings (or in
// any others) rather than in the system's defaults.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace host {

// Sets MXCSR (all 32 bits, the sticky flags included) and the x87 control
// word of `thread`, a suspended thread of this program's own bitness that
// has not yet run, and reads them back. Returns false, with the reason in
// `error` when it is given, when either was refused or did not stick.
// The C runtime's start-up of a mingw-w64 program resets the x87 control
// word (fninit, 0x037F) before main; MXCSR reaches main as set here.
bool setStartSettings(HANDLE thread, uint32_t mxcsr, uint16_t x87, std::string *error = nullptr);

} // namespace host
