// The module as loaded, as every check sees it: which module holds an
// address, the range of its image, and one of its import slots pointed
// elsewhere for as long as a hook lives.
#pragma once

#include <windows.h>

#include <cstdint>

namespace check {

// The loaded module whose image holds `address`; null when none does. No
// reference is taken.
HMODULE moduleHolding(const void *address);

// [begin, end) of the image of `module`, from its headers as loaded.
bool imageRange(HMODULE module, uintptr_t &begin, uintptr_t &end);

// Points the import slot through which `module` calls `name` of msvcrt.dll
// at `replacement` while it lives, and gives the slot its old value back.
class ImportHook {
public:
  ImportHook(HMODULE module, const char *name, void *replacement);
  ~ImportHook();
  ImportHook(const ImportHook &) = delete;
  ImportHook &operator=(const ImportHook &) = delete;

  // False when the module imports no such name.
  bool found() const { return slot_ != nullptr; }
  // What the slot held before.
  void *original() const { return original_; }

private:
  void **slot_;
  void *original_ = nullptr;
};

} // namespace check
