// The library at several places in memory. Where an operation's code lies
// changes how fast a call runs (most likely through the processor's branch
// prediction, against the code it calls and the code that calls it); under
// Wine, which loads a module at its preferred base every time, one place of
// the 32-bit module added 10-20 ns to a call that others did not.
// So the module is loaded once from its own file and again from copies of
// it, which the loader must put elsewhere, and the timing goes through
// each in turn.
#pragma once

#include "module.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace bench {

inline constexpr int kModulePlacementCount = 4;

class ModulePlacements {
public:
  // `file` as a host names it: a file name found beside this program on
  // Windows, a path elsewhere.
  explicit ModulePlacements(const std::string &file) {
    const std::filesystem::path original = pathOf(file);
    add(file);
    for (int copy = 1; copy < kModulePlacementCount && error_.empty(); ++copy) {
      std::filesystem::path name = original;
      name.replace_filename(original.stem().string() + "_bench" + std::to_string(copy) + "_" +
                            std::to_string(processId()) + original.extension().string());
      std::error_code failed;
      std::filesystem::copy_file(original, name, std::filesystem::copy_options::overwrite_existing,
                                 failed);
      if (failed) {
        error_ = "cannot copy " + original.string() + ": " + failed.message();
        break;
      }
      copies_.push_back(name);
      add(name.string());
    }
  }
  ~ModulePlacements() {
    modules_.clear();
    for (const std::filesystem::path &copy : copies_) {
      std::error_code ignored;
      std::filesystem::remove(copy, ignored);
    }
  }
  ModulePlacements(const ModulePlacements &) = delete;
  ModulePlacements &operator=(const ModulePlacements &) = delete;

  // Empty when every place has its module with all four exports.
  const std::string &error() const { return error_; }
  const std::vector<host::Exchange> &exchanges() const { return exchanges_; }

private:
  static std::filesystem::path pathOf(const std::string &file) {
#if defined(_WIN32)
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    return std::filesystem::path(std::string(program, length)).replace_filename(file);
#else
    return file;
#endif
  }
  static unsigned long processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
  }

  void add(const std::string &file) {
    auto module = std::make_unique<host::Module>(file);
    if (!module->loaded()) {
      error_ = "cannot load " + file + ": " + module->error();
      return;
    }
    const host::Exchange exports = host::resolveExchange(*module);
    if (!exports.complete()) {
      error_ = file + " lacks one of the four exports";
      return;
    }
    exchanges_.push_back(exports);
    modules_.push_back(std::move(module));
  }

  std::vector<std::filesystem::path> copies_;
  std::vector<std::unique_ptr<host::Module>> modules_;
  std::vector<host::Exchange> exchanges_;
  std::string error_;
};

} // namespace bench
