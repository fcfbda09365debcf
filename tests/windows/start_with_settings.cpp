// Starts a program with the floating-point settings given, as a parent
// process may start it: suspended, MXCSR and the x87 control word of its
// first thread set, then resumed. Its output is this program's own, and
// its exit status is passed on.
// usage: start-with-settings MXCSR X87 PROGRAM [ARGUMENT...] (hex numbers)
#include "start_settings.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote (or before the closing quote) doubled.
std::wstring quoted(const std::wstring &argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool hex(const wchar_t *text, unsigned long limit, unsigned long &value) {
  wchar_t *end = nullptr;
  value = std::wcstoul(text, &end, 16);
  return *text != 0 && *end == 0 && value <= limit;
}

} // namespace

int main() {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  unsigned long mxcsr = 0;
  unsigned long x87 = 0;
  if (arguments == nullptr || count < 4 || !hex(arguments[1], 0xffff, mxcsr) ||
      !hex(arguments[2], 0xffff, x87)) {
    std::fprintf(stderr, "usage: start-with-settings MXCSR X87 PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::wstring line;
  for (int i = 3; i < count; ++i) {
    line += (i > 3 ? L" " : L"") + quoted(arguments[i]);
  }
  std::fflush(stdout);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process)) {
    std::fprintf(stderr, "start-with-settings: CreateProcess failed with error %lu\n",
                 GetLastError());
    return 2;
  }
  std::string error;
  if (!host::setStartSettings(process.hThread, static_cast<uint32_t>(mxcsr),
                              static_cast<uint16_t>(x87), &error)) {
    std::fprintf(stderr, "start-with-settings: %s\n", error.c_str());
    TerminateProcess(process.hProcess, 2);
    return 2;
  }
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
