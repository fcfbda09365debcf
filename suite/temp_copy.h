// A copy of the module under another name, in a folder of its own in the
// user's temporary folder; both are removed again when the copy goes.
#pragma once

#include <string>

namespace check {

class TempCopy {
public:
  explicit TempCopy(const std::string &module);
  ~TempCopy() { remove(); }
  TempCopy(const TempCopy &) = delete;
  TempCopy &operator=(const TempCopy &) = delete;

  const std::string &path() const { return path_; }
  // Why there is no copy; empty when there is one.
  const std::string &error() const { return error_; }
  // Deletes the copy and its folder; false when either stays.
  bool remove();

private:
  std::string folder_, path_, error_;
};

} // namespace check
