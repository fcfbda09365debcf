// The conformance suite of suite/, the one that dblbridge-check runs, as a
// test: every check must hold for the module. The module is this build's
// dblbridge.dll, or the file that DBLBRIDGE_MODULE names (a faulty module
// of tests/faults/, whose run must fail). Its own main first serves the
// suite's process of the module's own (suite/fresh_process.h), which starts
// this program again.
#include "fresh_process.h"
#include "suite.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// DBLBRIDGE_MODULE, or the build's module beside this program.
std::string moduleUnderTest() {
  const char *named = std::getenv("DBLBRIDGE_MODULE");
  std::string file = named != nullptr ? named : "";
  if (file.empty()) {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    file.assign(self, length < sizeof self ? length : 0);
    file = file.substr(0, file.find_last_of("\\/") + 1) + DBLBRIDGE_LIBRARY;
  }
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(file.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full ? std::string(full, length) : file;
}

TEST(ConformanceSuite, EveryCheckHolds) {
  const std::string path = moduleUnderTest();
  check::report().onFailure([](const std::string &line) { ADD_FAILURE() << line; });
  EXPECT_EQ(check::runSuite(path, "conformance suite for " + path), 0);
}

} // namespace

int main(int argc, char **argv) {
  if (const int status = check::runFreshProcessIfAsked(); status >= 0) {
    return status;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
