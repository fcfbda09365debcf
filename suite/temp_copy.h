// A copy of the module under another name, in a folder of its own in the
// user's temporary folder; both are removed again when the copy goes, and
// by the crash report when the run crashes. Folders that crashed or stopped
// runs left are removed by the next run.
#pragma once

#include <string>

namespace check {

class TempCopy {
public:
  // `module` in UTF-8, as are the paths the copy gives.
  explicit TempCopy(const std::string &module);
  ~TempCopy();
  TempCopy(const TempCopy &) = delete;
  TempCopy &operator=(const TempCopy &) = delete;

  const std::string &path() const { return path_; }
  const std::string &folder() const { return folder_; }
  // Why there is no copy; empty when there is one.
  const std::string &error() const { return error_; }
  // Deletes the copy and its folder; false when either stays.
  bool remove();

private:
  std::string folder_, path_, error_;
};

} // namespace check
