// The module's file as the suite holds it (suite/module_file.h) and the
// copy it makes (suite/temp_copy.h): held so that nobody may change them
// while they are judged and loaded, the copy in a folder of the user's own
// with a name that cannot be foreseen, removed again also when its source
// is read-only; and Windows errors in words.
#include "module_file.h"
#include "temp_copy.h"
#include "wide_path.h"
#include "windows_error.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <regex>
#include <string>

namespace {

std::wstring besideThisProgram(const std::wstring &name) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

// A copy of the build's module of its own for each case, removed after it.
class HeldFile : public testing::Test {
protected:
  void SetUp() override {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    file_ = besideThisProgram(L"held-" + host::widen(test->name()) + L".dll");
    SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"" DBLBRIDGE_LIBRARY).c_str(), file_.c_str(), FALSE));
  }
  void TearDown() override {
    SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(file_.c_str());
  }
  std::string path() const { return host::narrow(file_); }

  std::wstring file_;
};

// The error of opening `file` with `access` and `share`, 0 when it opens.
DWORD openError(const std::wstring &file, DWORD access, DWORD share) {
  const HANDLE handle = CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError();
  }
  CloseHandle(handle);
  return 0;
}

constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST_F(HeldFile, NobodyChangesTheModuleWhileItIsHeld) {
  {
    const check::ModuleFile module(path());
    EXPECT_EQ(module.kind().is, check::FileKind::Is::Dll);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(file_.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(module.bytes().size(), data.nFileSizeLow);
    EXPECT_EQ(openError(file_, GENERIC_WRITE, kAnyShare), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(openError(file_, DELETE, kAnyShare), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(MoveFileW(file_.c_str(), (file_ + L".moved").c_str()));
    EXPECT_FALSE(DeleteFileW(file_.c_str()));
    // Readers, and the loader, still may.
    EXPECT_EQ(openError(file_, GENERIC_READ, kAnyShare), DWORD{0});
    const HMODULE loaded = LoadLibraryW(file_.c_str());
    EXPECT_NE(loaded, nullptr) << host::windowsError(GetLastError());
    if (loaded != nullptr) {
      FreeLibrary(loaded);
    }
  }
  EXPECT_EQ(openError(file_, GENERIC_WRITE, 0), DWORD{0});
}

TEST_F(HeldFile, AFileThatCannotBeOpenedIsReportedInWords) {
  const HANDLE locked = CreateFileW(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  const check::ModuleFile module(path());
  CloseHandle(locked);
  EXPECT_EQ(module.kind().is, check::FileKind::Is::Unreadable);
  EXPECT_TRUE(std::regex_match(module.kind().detail, std::regex("error 32 \\(.*[a-z]{4}.*\\)")))
      << module.kind().detail;

  const struct {
    std::wstring file;
    check::FileKind::Is is;
  } cases[] = {{file_ + L".none", check::FileKind::Is::Missing},
               {besideThisProgram(L"no-such-folder\\dblbridge.dll"), check::FileKind::Is::Missing},
               {besideThisProgram(L""), check::FileKind::Is::Folder}};
  for (const auto &c : cases) {
    EXPECT_EQ(check::ModuleFile(host::narrow(c.file)).kind().is, c.is) << host::narrow(c.file);
  }
}

TEST(WindowsError, SaysTheCodeAndItsWords) {
  EXPECT_TRUE(std::regex_match(host::windowsError(ERROR_ACCESS_DENIED),
                               std::regex("error 5 \\([A-Z].*[a-z]{4}.*\\)")))
      << host::windowsError(ERROR_ACCESS_DENIED);
  // A code that has no message: the number alone.
  EXPECT_EQ(host::windowsError(0x2000ABCD), "error 536914893");
}

// The random part of a copy's folder name; empty when the name is not a
// run's.
std::string randomPart(const std::string &folder) {
  std::smatch match;
  const std::regex name("dblbridge-check-" + std::to_string(GetCurrentProcessId()) +
                        "-([0-9a-f]{32})$");
  return std::regex_search(folder, match, name) ? match[1].str() : std::string();
}

TEST_F(HeldFile, EachCopyHasAFolderNamedAtRandom) {
  const check::ModuleFile module(path());
  check::TempCopy first(module), second(module);
  ASSERT_EQ(first.error(), "");
  ASSERT_EQ(second.error(), "");
  const std::string a = randomPart(first.folder()), b = randomPart(second.folder());
  EXPECT_NE(a, "") << first.folder();
  EXPECT_NE(b, "") << second.folder();
  EXPECT_NE(a, b);
  const std::string folder = first.folder();
  EXPECT_TRUE(first.remove());
  EXPECT_EQ(GetFileAttributesW(host::widen(folder).c_str()), INVALID_FILE_ATTRIBUTES);
}

// What is wrong with the entries of `file` (a file or a folder) for one
// that only the current user may open; empty when nothing is.
std::string notTheUsersAlone(const std::string &file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = host::widen(file);
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its entries cannot be read";
  }
  wchar_t *sddl = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &sddl, nullptr);
  const std::string entries = host::narrow(sddl != nullptr ? sddl : L"?");
  LocalFree(sddl);
  HANDLE token = nullptr;
  unsigned char tokenUser[256];
  DWORD size = sizeof tokenUser;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  const bool known = GetTokenInformation(token, TokenUser, tokenUser, size, &size) != 0;
  CloseHandle(token);
  // The user's entry, and none for anyone else but the system itself
  // (which Wine lists for every file).
  unsigned char system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
  std::string problem;
  bool theUsers = false;
  for (DWORD i = 0; dacl != nullptr && known && i < dacl->AceCount; ++i) {
    void *ace = nullptr;
    GetAce(dacl, i, &ace);
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
    const bool allowed = static_cast<const ACE_HEADER *>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE;
    const bool user = EqualSid(sid, reinterpret_cast<TOKEN_USER *>(tokenUser)->User.Sid) != 0;
    theUsers = theUsers || (allowed && user);
    if (allowed && !user && !EqualSid(sid, system)) {
      problem = "its entries are not the user's alone: " + entries;
    }
  }
  if (dacl == nullptr) {
    problem = "it has no list of entries: everyone may open it";
  } else if (!theUsers) {
    problem = "the user has no entry: " + entries;
  }
  LocalFree(descriptor);
  return problem;
}

TEST_F(HeldFile, TheCopyAndItsFolderAreTheUsersAlone) {
  const check::ModuleFile module(path());
  check::TempCopy copy(module);
  ASSERT_EQ(copy.error(), "");
  EXPECT_EQ(notTheUsersAlone(copy.folder()), "") << copy.folder();
  EXPECT_EQ(notTheUsersAlone(copy.path()), "") << copy.path();
}

TEST_F(HeldFile, TheCopyIsHeldUntilItIsRemoved) {
  const check::ModuleFile module(path());
  check::TempCopy copy(module);
  ASSERT_EQ(copy.error(), "");
  ASSERT_EQ(copy.loadable(), copy.path());
  const std::wstring file = host::widen(copy.path());
  EXPECT_EQ(openError(file, GENERIC_WRITE, kAnyShare), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_TRUE(copy.unchanged()) << copy.error();
  const HMODULE loaded = LoadLibraryW(file.c_str());
  EXPECT_NE(loaded, nullptr) << host::windowsError(GetLastError());
  if (loaded != nullptr) {
    FreeLibrary(loaded);
  }
  const std::string folder = copy.folder();
  EXPECT_TRUE(copy.remove());
  EXPECT_EQ(GetFileAttributesW(host::widen(folder).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HeldFile, TheCopyOfAReadOnlyModuleIsRemoved) {
  ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_NE(GetFileAttributesW(file_.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  const check::ModuleFile module(path());
  ASSERT_EQ(module.kind().is, check::FileKind::Is::Dll);
  check::TempCopy copy(module);
  ASSERT_EQ(copy.error(), "");
  const std::string folder = copy.folder();
  EXPECT_TRUE(copy.remove());
  EXPECT_EQ(GetFileAttributesW(host::widen(folder).c_str()), INVALID_FILE_ATTRIBUTES)
      << folder << " was left";
}

} // namespace
