// A Windows error code in words: "error 32 (The process cannot access the
// file because it is being used by another process.)", in English where
// the system has the message in English, and the number alone when it has
// no message for it.
#pragma once

#include <string>

namespace host {

std::string windowsError(unsigned long code);

} // namespace host
