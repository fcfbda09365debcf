// dblbridge-check: run on the machine where Office is to load dblbridge.dll.
// It reads the module's headers, loads it as VBA's Declare does, reads its
// tables, calls the four operations with inputs whose results are known,
// in every floating-point setting a host may have, on misaligned stacks,
// from several threads and from inside its own procedures, loads a second
// copy of it, lets a process of its own exit with it loaded, and prints one
// line per check and a verdict.
// Exit status 0 when every check passes, 1 when any fails, 2 on bad usage.
//
// usage: dblbridge-check [path\to\dblbridge.dll]
//        (default: the dblbridge.dll in the checker's own folder)
// The checker also starts itself again, with the hidden first argument
// --dblbridge-fresh-process and the module's path, for a process of the
// module's own that exits without FreeLibrary (suite/fresh_process.h).
#include "fresh_process.h"
#include "suite.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

using namespace check;

namespace {

std::string fullPath(const std::string &path) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

// The dblbridge.dll in the checker's own folder.
std::string besideChecker() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string program(self, length < sizeof self ? length : 0);
  const size_t slash = program.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) +
         "dblbridge.dll";
}

bool askedForHelp(int argc, char **argv) {
  return argc > 2 ||
         (argc == 2 && (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                        std::strcmp(argv[1], "--help") == 0));
}

} // namespace

int main(int argc, char **argv) {
  if (const int status = runFreshProcessIfAsked(); status >= 0) {
    return status;
  }
  if (askedForHelp(argc, argv)) {
    std::printf("usage: dblbridge-check [path\\to\\dblbridge.dll]\n"
                "Checks that the module can be loaded and used by a %d-bit Office; without a\n"
                "path, the dblbridge.dll in this program's folder. Exit status 0 when it can.\n",
                kBits);
    return 2;
  }
  const std::string path = fullPath(argc == 2 ? argv[1] : besideChecker());
  return runSuite(
      path, format("dblbridge-check %s (%d-bit) for %s", DBLBRIDGE_VERSION, kBits, path.c_str()));
}
