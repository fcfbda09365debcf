#include "temp_copy.h"

#include "report.h"
#include "wide_path.h"

#include <windows.h>

#include <cwchar>

namespace check {

namespace {

constexpr wchar_t kStem[] = L"dblbridge-check-";
constexpr wchar_t kCopyName[] = L"dblbridge-copy.dll";

TempCopy *g_copy = nullptr; // the copy of this run, for the crash report

// The process number that a folder's name gives, when the name is exactly
// one that a run makes: the stem, the number and perhaps "-attempt".
bool runOfFolder(const wchar_t *name, DWORD &process) {
  const size_t stem = std::wcslen(kStem);
  if (std::wcsncmp(name, kStem, stem) != 0) {
    return false;
  }
  const wchar_t *digits = name + stem;
  wchar_t *end = nullptr;
  const unsigned long number = std::wcstoul(digits, &end, 10);
  if (end == digits || *digits < L'0' || *digits > L'9') {
    return false;
  }
  if (*end == L'-') {
    const wchar_t *attempt = end + 1;
    std::wcstoul(attempt, &end, 10);
    if (end == attempt || *attempt < L'0' || *attempt > L'9') {
      return false;
    }
  }
  process = static_cast<DWORD>(number);
  return *end == L'\0';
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
    DeleteFileW((folder + L"\\" + kCopyName).c_str());
    RemoveDirectoryW(folder.c_str());
  }
}

// The folders of earlier runs that crashed or were stopped.
void removeLeftFolders(const std::wstring &temp) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((temp + kStem + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    DWORD process = 0;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        runOfFolder(entry.cFileName, process) && process != GetCurrentProcessId() &&
        runEnded(process, entry.ftCreationTime)) {
      removeLeftFolder(temp + entry.cFileName);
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

TempCopy::TempCopy(const std::string &module) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) {
    error_ = "no temporary folder: error " + std::to_string(GetLastError());
    return;
  }
  const std::wstring tempFolder(temp, length);
  removeLeftFolders(tempFolder);
  // A folder of this run's own, by its process number.
  const std::wstring stem = tempFolder + kStem + std::to_wstring(GetCurrentProcessId());
  std::wstring folder;
  for (int attempt = 0; folder.empty(); ++attempt) {
    std::wstring name = stem;
    if (attempt != 0) {
      name += L'-' + std::to_wstring(attempt);
    }
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      folder = name;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 99) {
      error_ = "cannot make " + host::narrow(name) + ": error " + std::to_string(GetLastError());
      return;
    }
  }
  folder_ = host::narrow(folder);
  g_copy = this;
  onCrashCleanup(removeAtCrash);
  const std::wstring copy = folder + L"\\" + kCopyName;
  if (!CopyFileW(host::widen(module).c_str(), copy.c_str(), TRUE)) {
    error_ =
        "cannot copy it to " + host::narrow(copy) + ": error " + std::to_string(GetLastError());
    return;
  }
  path_ = host::narrow(copy);
}

TempCopy::~TempCopy() {
  remove();
  if (g_copy == this) {
    g_copy = nullptr;
  }
}

bool TempCopy::remove() {
  if (!path_.empty() && DeleteFileW(host::widen(path_).c_str())) {
    path_.clear();
  }
  if (path_.empty() && !folder_.empty() && RemoveDirectoryW(host::widen(folder_).c_str())) {
    folder_.clear();
  }
  return path_.empty() && folder_.empty();
}

} // namespace check
