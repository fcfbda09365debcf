// dblbridge-check: run on the machine where Office is to load dblbridge.dll.
// It runs the conformance suite of suite/ on the module in a worker process
// of its own (this program started again with the hidden first argument
// --dblbridge-worker, the handles of its channel and the module's path),
// which alone loads the module: it reads and judges the file before
// anything loads it, loads it as VBA's Declare does, calls the four
// operations with inputs whose results are known while it watches the
// module's runtime calls, in every floating-point setting a host may have,
// through trampolines that check the calling convention and the x87 unit
// after every call, from several threads and from inside its own
// procedures, loads a second copy of it, and lets a process of its own exit
// with it loaded. This process prints the lines the worker sends, watches
// how it ends and gives the verdict.
// Exit status 0 when every check passes, 1 when any fails, 2 on bad usage.
//
// usage: dblbridge-check [path\to\dblbridge.dll]
//        (default: the dblbridge.dll in the checker's own folder)
// For developers of the suite (docs/building-and-testing.md):
//        dblbridge-check --list      the groups of checks in run order
//        dblbridge-check --only GROUP [path]   that group alone
// The worker also starts this program again, with the hidden first
// argument --dblbridge-fresh-process and the module's path, for a process
// of the module's own that exits without FreeLibrary (suite/fresh_process.h).
#include "contact.h"
#include "fresh_process.h"
#include "registry.h"
#include "suite.h"
#include "wide_path.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

using namespace check;

namespace {

// Paths by the W functions, so that a folder named in any script is found
// as named; the suite takes them in UTF-8.
std::wstring fullPath(const std::wstring &path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  return written > 0 && written < length ? full.substr(0, written) : path;
}

// The dblbridge.dll in the checker's own folder.
std::wstring besideChecker() {
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length < self.size() ? length : 0);
  const size_t slash = self.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) +
         L"dblbridge.dll";
}

bool askedForHelp(int argc, wchar_t **argv) {
  return argc > 2 ||
         (argc == 2 && (std::wcscmp(argv[1], L"/?") == 0 || std::wcscmp(argv[1], L"-h") == 0 ||
                        std::wcscmp(argv[1], L"--help") == 0));
}

// The report is UTF-8, and so is a console's output while it runs: the
// path shows as named, as far as the console's font has the letters.
UINT g_consoleCodePage = 0;
void restoreConsole() { SetConsoleOutputCP(g_consoleCodePage); }
void reportInUtf8() {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) && GetConsoleOutputCP() != CP_UTF8) {
    g_consoleCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restoreConsole);
  }
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (const int status = runFreshProcessIfAsked(); status >= 0) {
    return status;
  }
  if (const int status = runWorkerIfAsked(); status >= 0) {
    return status;
  }
  reportInUtf8();
  if (argc == 2 && std::wcscmp(argv[1], L"--list") == 0) {
    std::string list;
    const bool ordered = listGroups(list);
    std::fputs(list.c_str(), stdout);
    return ordered ? 0 : 2;
  }
  // A developer's run of one group; a user's run never takes the choice
  // from the environment.
  std::string only;
  if (argc >= 3 && std::wcscmp(argv[1], L"--only") == 0) {
    only = host::narrow(argv[2]);
    argv += 2;
    argc -= 2;
  }
  selectGroup(only);
  if (askedForHelp(argc, argv)) {
    std::printf("usage: dblbridge-check [path\\to\\dblbridge.dll]\n"
                "Checks that the module can be loaded and used by a %d-bit Office; without a\n"
                "path, the dblbridge.dll in this program's folder. Exit status 0 when it can.\n",
                kBits);
    return 2;
  }
  const std::string path = host::narrow(fullPath(argc == 2 ? argv[1] : besideChecker()));
  // The title's second line says where the source is and whom to tell about
  // a security problem, as the publisher of this build set it.
  return runSuite(path, format("dblbridge-check %s (%d-bit) for %s\n"
                               "  source and security reports: %s",
                               DBLBRIDGE_VERSION, kBits, path.c_str(), DBLBRIDGE_CONTACT));
}
