#include "windows_error.h"

#include "wide_path.h"

#include <windows.h>

namespace host {

namespace {

// The system's message for `code` in `language`; empty when it has none.
std::wstring systemMessage(DWORD code, DWORD language) {
  wchar_t *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
  LocalFree(text);
  // The message ends in a line break, and may hold others.
  for (wchar_t &c : message) {
    c = c == L'\r' || c == L'\n' ? L' ' : c;
  }
  const size_t end = message.find_last_not_of(L' ');
  message.erase(end == std::wstring::npos ? 0 : end + 1);
  return message;
}

} // namespace

std::string windowsError(unsigned long code) {
  std::wstring message = systemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (message.empty()) {
    message = systemMessage(code, 0); // the user's language, as the system chooses
  }
  const std::string number = "error " + std::to_string(code);
  return message.empty() ? number : number + " (" + narrow(message) + ")";
}

} // namespace host
