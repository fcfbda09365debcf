// What a host reads of a module's PE tables, through the bounds-checked
// reader of pe_reader.h: the file's bytes and what its headers and base
// relocation table say, as the linker wrote them (read from the bytes of the
// file), and the import slots of
// the module as loaded.
#pragma once

#include "pe_reader.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pe {

// The bytes of the open `file`, from its start; false with `error` in words
// when it cannot be read.
bool readFile(HANDLE file, std::vector<unsigned char> &bytes, std::string &error);

struct LinkedImage {
  bool read = false; // false when the file is not a readable image for this machine
  uintptr_t preferredBase = 0;
  uint32_t imageSize = 0;
  std::vector<LinkedAddress> relocated;
};

// From the file's bytes, which no loader has changed.
LinkedImage readLinkedImage(const std::vector<unsigned char> &bytes);

// The import address table slot through which the loaded `module` calls
// `name` of `dll`; null when it imports no such name.
void **importSlot(HMODULE module, const char *dll, const char *name);

} // namespace pe
