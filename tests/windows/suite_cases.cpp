// The conformance suite of suite/, the one that dblbridge-check runs, as a
// test: every check must hold for the module. The module is this build's
// dblbridge.dll, or the file that DBLBRIDGE_MODULE names (a faulty module
// of tests/faults/, whose run must fail). Its own main first serves the
// suite's process of the module's own (suite/fresh_process.h), which starts
// this program again.
#include "fresh_process.h"
#include "suite.h"
#include "wide_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// DBLBRIDGE_MODULE, or the build's module beside this program, by the W
// functions (in UTF-8 for the suite).
std::string moduleUnderTest() {
  const wchar_t *named = _wgetenv(L"DBLBRIDGE_MODULE");
  std::wstring file = named != nullptr ? named : L"";
  if (file.empty()) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    file = self.substr(0, self.find_last_of(L"\\/") + 1) + L"" DBLBRIDGE_LIBRARY;
  }
  std::wstring full(GetFullPathNameW(file.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD length =
      GetFullPathNameW(file.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  return host::narrow(length > 0 && length < full.size() ? full.substr(0, length) : file);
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
  if (const int status = check::runWorkerIfAsked(); status >= 0) {
    return status;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
