// Paths as the suite and the hosts keep them, in UTF-8, and as the W
// functions of Windows take them, so that a folder named in any script is
// found as named.
#pragma once

#include <string>

namespace host {

std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);

} // namespace host
