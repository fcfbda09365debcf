// A copy of the module under another name, written from the bytes that the
// checks read (module_file.h) into a folder of its own in the user's
// temporary folder: a folder with a random name that only the current user
// may open. The copy is held open, readable but not writable by anyone,
// from when it is written until it is removed, and its bytes are compared
// with what was written before it is loaded. The copy and its folder are
// removed again when the copy goes, and by the crash report when the run
// crashes; folders that crashed or stopped runs left are removed by the
// next run.
#pragma once

#include "module_file.h"

#include <windows.h>

#include <string>
#include <vector>

namespace check {

class TempCopy {
public:
  explicit TempCopy(const ModuleFile &module);
  ~TempCopy();
  TempCopy(const TempCopy &) = delete;
  TempCopy &operator=(const TempCopy &) = delete;

  // In UTF-8. `path` is where the copy was written (empty when it was not);
  // `loadable` is that path while the copy holds what was written, and empty
  // otherwise.
  const std::string &path() const { return path_; }
  std::string loadable() const { return error_.empty() ? path_ : std::string(); }
  const std::string &folder() const { return folder_; }
  // Why there is no usable copy; empty when there is one.
  const std::string &error() const { return error_; }
  // Reads the copy again: false (and `error` says so) when its bytes are not
  // those that were written.
  bool unchanged();
  // Deletes the copy and its folder; false when either stays.
  bool remove();

private:
  std::string folder_, path_, error_;
  std::vector<unsigned char> written_;
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

} // namespace check
