#include "pe_tables.h"

#include "windows_error.h"

#include <cstring>

namespace pe {

namespace {

#if defined(_WIN64)
constexpr int kBits = 64;
#else
constexpr int kBits = 32;
#endif

// The bytes that the loader mapped for the image at `base`: the run of
// regions of its allocation.
size_t mappedBytes(const void *base) {
  size_t bytes = 0;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(static_cast<const char *>(base) + bytes, &region, sizeof region) != 0 &&
         region.AllocationBase == base && region.State == MEM_COMMIT) {
    bytes += region.RegionSize;
  }
  return bytes;
}

} // namespace

bool readFile(HANDLE file, std::vector<unsigned char> &bytes, std::string &error) {
  LARGE_INTEGER size;
  LARGE_INTEGER start{};
  bool read = GetFileSizeEx(file, &size) != 0 && SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  // A module is far smaller; a file of gigabytes is not one and is not read.
  if (read && size.QuadPart > (LONGLONG{1} << 30)) {
    error = "it is " + std::to_string(size.QuadPart) + " bytes, too large for a module";
    return false;
  }
  if (!read) {
    error = host::windowsError(GetLastError());
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!bytes.empty() &&
      !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
    error = host::windowsError(GetLastError());
    return false;
  }
  if (!bytes.empty() && got != bytes.size()) {
    error = "it was shorter than its size when read";
    return false;
  }
  return true;
}

LinkedImage readLinkedImage(const std::vector<unsigned char> &bytes) {
  LinkedImage image;
  const Reader reader(bytes.data(), bytes.size(), Layout::File);
  const Relocations relocations = reader.relocations();
  if (!reader.headers().problem.empty() || reader.headers().bits != kBits ||
      !relocations.problem.empty()) {
    return image;
  }
  image.preferredBase = static_cast<uintptr_t>(reader.headers().imageBase);
  image.imageSize = reader.headers().sizeOfImage;
  image.relocated = relocations.addresses;
  image.read = true;
  return image;
}

void **importSlot(HMODULE module, const char *dll, const char *name) {
  const Reader reader(module, mappedBytes(module), Layout::Mapped);
  for (const ImportedModule &imported : reader.imports().modules) {
    if (_stricmp(imported.name.c_str(), dll) != 0) {
      continue;
    }
    for (const Import &import : imported.names) {
      if (import.name == name) {
        return reinterpret_cast<void **>(reinterpret_cast<char *>(module) + import.slotRva);
      }
    }
  }
  return nullptr;
}

} // namespace pe
