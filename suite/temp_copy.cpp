#include "temp_copy.h"

#include <windows.h>

namespace check {

TempCopy::TempCopy(const std::string &module) {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length >= sizeof temp) {
    error_ = "no temporary folder: error " + std::to_string(GetLastError());
    return;
  }
  // A folder of this run's own: one that an earlier run left (it crashed, or
  // was stopped) is not touched.
  const std::string stem =
      std::string(temp, length) + "dblbridge-check-" + std::to_string(GetCurrentProcessId());
  for (int attempt = 0; folder_.empty(); ++attempt) {
    std::string folder = stem;
    if (attempt != 0) {
      folder += '-';
      folder += std::to_string(attempt);
    }
    if (CreateDirectoryA(folder.c_str(), nullptr)) {
      folder_ = folder;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 99) {
      error_ = "cannot make " + folder + ": error " + std::to_string(GetLastError());
      return;
    }
  }
  const std::string copy = folder_ + "\\dblbridge-copy.dll";
  if (!CopyFileA(module.c_str(), copy.c_str(), TRUE)) {
    error_ = "cannot copy it to " + copy + ": error " + std::to_string(GetLastError());
    return;
  }
  path_ = copy;
}

bool TempCopy::remove() {
  if (!path_.empty() && DeleteFileA(path_.c_str())) {
    path_.clear();
  }
  if (path_.empty() && !folder_.empty() && RemoveDirectoryA(folder_.c_str())) {
    folder_.clear();
  }
  return path_.empty() && folder_.empty();
}

} // namespace check
