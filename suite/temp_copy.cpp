#include "temp_copy.h"

#include "report.h"
#include "wide_path.h"
#include "windows_error.h"

#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <cwchar>

namespace check {

namespace {

constexpr wchar_t kStem[] = L"dblbridge-check-";
constexpr wchar_t kCopyName[] = L"dblbridge-copy.dll";

TempCopy *g_copy = nullptr; // the copy of this run, for the crash report

constexpr size_t kRandomDigits = 32; // 128 bits, in hex

// The process number that a folder's name gives, when the name is exactly
// one that a run makes: the stem, the number, '-' and the random digits.
bool runOfFolder(const wchar_t *name, DWORD &process) {
  const size_t stem = std::wcslen(kStem);
  if (std::wcsncmp(name, kStem, stem) != 0) {
    return false;
  }
  const wchar_t *digits = name + stem;
  wchar_t *end = nullptr;
  const unsigned long number = std::wcstoul(digits, &end, 10);
  if (end == digits || *digits < L'0' || *digits > L'9' || *end != L'-') {
    return false;
  }
  const wchar_t *random = end + 1;
  size_t count = 0;
  while (std::wcschr(L"0123456789abcdef", random[count]) != nullptr && random[count] != L'\0') {
    ++count;
  }
  process = static_cast<DWORD>(number);
  return count == kRandomDigits && random[count] == L'\0';
}

// `count` random bytes from the system's generator, in hex; empty when it
// gives none.
std::wstring randomHex(size_t count) {
  std::vector<unsigned char> bytes(count);
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return {};
  }
  std::wstring text;
  for (const unsigned char byte : bytes) {
    text += L"0123456789abcdef"[byte >> 4];
    text += L"0123456789abcdef"[byte & 0xf];
  }
  return text;
}

// A security descriptor whose only entry gives the current user full
// access, inherited by what the folder holds and not by anything from the
// folders above it; null when it cannot be made. LocalFree it.
PSECURITY_DESCRIPTOR userOnly(std::string &error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    error = host::windowsError(GetLastError());
    return nullptr;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size != 0 ? size : 1);
  wchar_t *sid = nullptr;
  const bool named =
      GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &sid);
  error = named ? "" : host::windowsError(GetLastError());
  CloseHandle(token);
  if (!named) {
    return nullptr;
  }
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    error = host::windowsError(GetLastError());
    return nullptr;
  }
  return descriptor;
}

// The user's temporary folder, with its final backslash.
std::wstring tempFolder(std::string &error) {
  std::wstring folder(GetTempPathW(0, nullptr), L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0 || length >= folder.size()) {
    error = "no temporary folder: " + host::windowsError(GetLastError());
    return {};
  }
  folder.resize(length);
  return folder;
}

// Whether the run that made a folder at `made` has ended: no process has
// its number, or the one that has it started later.
bool runEnded(DWORD process, const FILETIME &made) {
  const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle == nullptr) {
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  FILETIME started, ended, kernel, user;
  const bool later = GetProcessTimes(handle, &started, &ended, &kernel, &user) != 0 &&
                     CompareFileTime(&started, &made) > 0;
  CloseHandle(handle);
  return later;
}

bool isLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Deletes a file, a read-only one too; a link is deleted itself, its
// target left as it is.
bool deleteFile(const std::wstring &file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !isLink(attributes) &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(file.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  return DeleteFileW(file.c_str()) != 0;
}

// Removes the folder when it holds nothing but a run's copy.
void removeLeftFolder(const std::wstring &folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  bool onlyTheCopy = true;
  do {
    const bool dots =
        std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0;
    onlyTheCopy =
        onlyTheCopy && (dots || (std::wcscmp(entry.cFileName, kCopyName) == 0 &&
                                 (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  if (onlyTheCopy) {
    deleteFile(folder + L"\\" + kCopyName);
    RemoveDirectoryW(folder.c_str());
  }
}

// The folders of earlier runs that crashed or were stopped. A link by such
// a name is removed itself: what it points to is never looked into.
void removeLeftFolders(const std::wstring &temp) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((temp + kStem + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    DWORD process = 0;
    if (!runOfFolder(entry.cFileName, process) || process == GetCurrentProcessId() ||
        !runEnded(process, entry.ftCreationTime)) {
      continue;
    }
    const std::wstring path = temp + entry.cFileName;
    if (isLink(entry.dwFileAttributes)) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      removeLeftFolder(path);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

// At a crash: the copy may still be mapped, which keeps it from being
// deleted; the process ends next, so its view goes first.
void removeAtCrash() {
  if (g_copy == nullptr || g_copy->folder().empty()) {
    return;
  }
  const std::string folder = g_copy->folder();
  if (!g_copy->path().empty()) {
    if (const HMODULE mapped = GetModuleHandleW(host::widen(g_copy->path()).c_str())) {
      UnmapViewOfFile(mapped);
    }
  }
  if (g_copy->remove()) {
    report().note("the copy in " + folder + " was removed");
  } else {
    report().note("the copy in " + folder + " could not be removed; the next run removes it");
  }
}

} // namespace

TempCopy::TempCopy(const ModuleFile &module) : written_(module.bytes()) {
  const std::wstring temp = tempFolder(error_);
  if (temp.empty()) {
    return;
  }
  removeLeftFolders(temp);
  std::string why;
  const PSECURITY_DESCRIPTOR descriptor = userOnly(why);
  if (descriptor == nullptr) {
    error_ = "no folder of the user's own for the copy: " + why;
    return;
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  // A name that nobody can foresee; one that is taken (by chance, or made
  // ahead by someone) is never used.
  const std::wstring stem = temp + kStem + std::to_wstring(GetCurrentProcessId()) + L'-';
  std::wstring folder;
  for (int attempt = 0; folder.empty() && attempt < 4; ++attempt) {
    const std::wstring random = randomHex(kRandomDigits / 2);
    if (random.empty()) {
      error_ = "no random name for the copy's folder";
      break;
    }
    const std::wstring name = stem + random;
    if (!CreateDirectoryW(name.c_str(), &security)) {
      if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 3) {
        error_ = "cannot make " + host::narrow(name) + ": " + host::windowsError(GetLastError());
        break;
      }
      continue;
    }
    // Wine keeps a new folder's default entries; set again, they are
    // those given. A folder that others might open is not used.
    if (!SetFileSecurityW(name.c_str(),
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          descriptor)) {
      error_ = "cannot keep " + host::narrow(name) +
               " to the user alone: " + host::windowsError(GetLastError());
      RemoveDirectoryW(name.c_str());
      break;
    }
    folder = name;
  }
  if (folder.empty()) {
    LocalFree(descriptor);
    return;
  }
  folder_ = host::narrow(folder);
  g_copy = this;
  onCrashCleanup(removeAtCrash);
  const std::wstring copy = folder + L"\\" + kCopyName;
  const HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (writer == INVALID_HANDLE_VALUE) {
    error_ =
        "cannot write the copy " + host::narrow(copy) + ": " + host::windowsError(GetLastError());
    return;
  }
  path_ = host::narrow(copy);
  DWORD wrote = 0;
  const bool written =
      written_.empty() ||
      (WriteFile(writer, written_.data(), static_cast<DWORD>(written_.size()), &wrote, nullptr) &&
       wrote == written_.size());
  const DWORD writeError = GetLastError();
  CloseHandle(writer);
  if (!written) {
    error_ = "cannot write the copy " + path_ + ": " + host::windowsError(writeError);
    return;
  }
  // Held from here on: the loader may read it, nobody may change it.
  held_ = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held_ == INVALID_HANDLE_VALUE) {
    error_ = "cannot open the copy " + path_ + " again: " + host::windowsError(GetLastError());
    return;
  }
  unchanged();
}

TempCopy::~TempCopy() {
  remove();
  if (g_copy == this) {
    g_copy = nullptr;
  }
}

bool TempCopy::unchanged() {
  if (held_ == INVALID_HANDLE_VALUE) {
    return false;
  }
  std::vector<unsigned char> bytes;
  std::string why;
  if (!pe::readFile(held_, bytes, why)) {
    error_ = "the copy " + path_ + " cannot be read: " + why;
    return false;
  }
  if (bytes != written_) {
    error_ = "the copy " + path_ + " does not hold what was written to it";
    return false;
  }
  return true;
}

bool TempCopy::remove() {
  if (held_ != INVALID_HANDLE_VALUE) {
    CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  }
  if (!path_.empty() && deleteFile(host::widen(path_))) {
    path_.clear();
  }
  if (path_.empty() && !folder_.empty() && RemoveDirectoryW(host::widen(folder_).c_str())) {
    folder_.clear();
  }
  return path_.empty() && folder_.empty();
}

} // namespace check
