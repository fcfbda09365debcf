#include "loaded_image.h"

#include "pe_tables.h"

namespace check {

namespace {

void *exchange(void **slot, void *value) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof(void *), PAGE_READWRITE, &protection);
  void *previous = *slot;
  *slot = value;
  VirtualProtect(slot, sizeof(void *), protection, &protection);
  return previous;
}

} // namespace

HMODULE moduleHolding(const void *address) {
  HMODULE owner = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &owner)) {
    return nullptr;
  }
  return owner;
}

bool imageRange(HMODULE module, uintptr_t &begin, uintptr_t &end) {
  if (module == nullptr) {
    return false;
  }
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(module);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
      reinterpret_cast<const char *>(module) + dos->e_lfanew);
  begin = reinterpret_cast<uintptr_t>(module);
  end = begin + nt->OptionalHeader.SizeOfImage;
  return true;
}

ImportHook::ImportHook(HMODULE module, const char *name, void *replacement)
    : slot_(module != nullptr ? pe::importSlot(module, "msvcrt.dll", name) : nullptr) {
  if (slot_ != nullptr) {
    original_ = exchange(slot_, replacement);
  }
}

ImportHook::~ImportHook() {
  if (slot_ != nullptr) {
    exchange(slot_, original_);
  }
}

} // namespace check
