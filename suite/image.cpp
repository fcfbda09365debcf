#include "image.h"

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace check {

namespace {

// Reads `count` bytes at `offset`; false on a short read.
bool readAt(std::FILE *file, long offset, void *into, size_t count) {
  return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(into, 1, count, file) == count;
}

// Bounds-checked reads inside a mapped image of `size` bytes.
class Image {
public:
  Image(const void *base, uint32_t size)
      : base_(static_cast<const unsigned char *>(base)), size_(size) {}

  template <typename T> const T *at(uint32_t rva, uint32_t count = 1) const {
    if (rva > size_ || (size_ - rva) / sizeof(T) < count) {
      return nullptr;
    }
    return reinterpret_cast<const T *>(base_ + rva);
  }

  // The NUL-terminated string at `rva`; false when it runs off the image.
  bool string(uint32_t rva, std::string &into) const {
    if (rva >= size_) {
      return false;
    }
    const char *start = reinterpret_cast<const char *>(base_ + rva);
    const size_t length = strnlen(start, size_ - rva);
    if (length == size_ - rva) {
      return false;
    }
    into.assign(start, length);
    return true;
  }

private:
  const unsigned char *base_;
  uint32_t size_;
};

bool readExports(const Image &image, const IMAGE_DATA_DIRECTORY &entry, ImageTables &tables) {
  if (entry.VirtualAddress == 0 || entry.Size == 0) {
    return true;
  }
  const auto *directory = image.at<IMAGE_EXPORT_DIRECTORY>(entry.VirtualAddress);
  if (directory == nullptr) {
    tables.problem = "the export directory lies outside the image";
    return false;
  }
  tables.hasExports = true;
  tables.ordinalBase = directory->Base;
  tables.addressCount = directory->NumberOfFunctions;
  if (!image.string(directory->Name, tables.moduleName)) {
    tables.problem = "the export directory's module name lies outside the image";
    return false;
  }
  const auto *addresses =
      image.at<DWORD>(directory->AddressOfFunctions, directory->NumberOfFunctions);
  const auto *names = image.at<DWORD>(directory->AddressOfNames, directory->NumberOfNames);
  const auto *indices = image.at<WORD>(directory->AddressOfNameOrdinals, directory->NumberOfNames);
  if (addresses == nullptr || names == nullptr || indices == nullptr) {
    tables.problem = "an export table lies outside the image";
    return false;
  }
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    NamedExport named;
    if (!image.string(names[i], named.name) || indices[i] >= directory->NumberOfFunctions) {
      tables.problem = "export name " + std::to_string(i) + " points outside its tables";
      return false;
    }
    named.ordinal = directory->Base + indices[i];
    tables.named.push_back(named);
  }
  return true;
}

// The names imported from one module. The loader has overwritten the import
// address table with addresses; the lookup table beside it keeps the names.
bool readImportedNames(const Image &image, const IMAGE_IMPORT_DESCRIPTOR &descriptor,
                       const std::string &module, ImageTables &tables) {
  if (descriptor.OriginalFirstThunk == 0) {
    tables.problem = "the names imported from " + module + " are not kept in a lookup table";
    return false;
  }
  for (uint32_t rva = descriptor.OriginalFirstThunk;; rva += sizeof(IMAGE_THUNK_DATA)) {
    const auto *thunk = image.at<IMAGE_THUNK_DATA>(rva);
    if (thunk == nullptr) {
      tables.problem = "the names imported from " + module + " lie outside the image";
      return false;
    }
    if (thunk->u1.AddressOfData == 0) {
      return true;
    }
    if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) {
      tables.importedNames.push_back(module + "!#" +
                                     std::to_string(IMAGE_ORDINAL(thunk->u1.Ordinal)));
      continue;
    }
    std::string name;
    const auto byName = static_cast<uint32_t>(thunk->u1.AddressOfData);
    if (!image.string(byName + offsetof(IMAGE_IMPORT_BY_NAME, Name), name)) {
      tables.problem = "a name imported from " + module + " lies outside the image";
      return false;
    }
    tables.importedNames.push_back(module + "!" + name);
  }
}

bool readImports(const Image &image, const IMAGE_DATA_DIRECTORY &entry, ImageTables &tables) {
  if (entry.VirtualAddress == 0 || entry.Size == 0) {
    return true;
  }
  // The descriptors run up to one that is all zero.
  for (uint32_t rva = entry.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto *descriptor = image.at<IMAGE_IMPORT_DESCRIPTOR>(rva);
    if (descriptor == nullptr) {
      tables.problem = "the import directory runs off the image";
      return false;
    }
    if (descriptor->Name == 0) {
      return true;
    }
    std::string name;
    if (!image.string(descriptor->Name, name)) {
      tables.problem = "an imported module's name lies outside the image";
      return false;
    }
    tables.imports.push_back(name);
    if (!readImportedNames(image, *descriptor, name, tables)) {
      return false;
    }
  }
}

} // namespace

FileKind readFileKind(const std::string &path) {
  FileKind kind;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes)) {
    kind.is = FileKind::Is::Missing;
    return kind;
  }
  if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind.is = FileKind::Is::Folder;
    return kind;
  }
  kind.size = (uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;

  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    kind.is = FileKind::Is::Unreadable;
    kind.detail = std::strerror(errno);
    return kind;
  }
  kind.is = FileKind::Is::NotPe;
  IMAGE_DOS_HEADER dos;
  // The PE signature, the file header and the optional header's magic.
  struct {
    DWORD signature;
    IMAGE_FILE_HEADER file;
    WORD magic;
  } pe;
  if (!readAt(file, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) {
    kind.detail = "it does not start with the MZ header of a Windows module";
  } else if (dos.e_lfanew < static_cast<LONG>(sizeof dos) ||
             !readAt(file, dos.e_lfanew, &pe, sizeof pe) || pe.signature != IMAGE_NT_SIGNATURE) {
    kind.detail = "it has an MZ header but no PE header where that points";
  } else {
    kind.machine = pe.file.Machine;
    if (pe.file.Machine == IMAGE_FILE_MACHINE_I386 && pe.magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
      kind.bits = 32;
    } else if (pe.file.Machine == IMAGE_FILE_MACHINE_AMD64 &&
               pe.magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      kind.bits = 64;
    }
    if ((pe.file.Characteristics & IMAGE_FILE_DLL) == 0) {
      kind.is = FileKind::Is::Program;
    } else if (kind.bits == 0) {
      kind.is = FileKind::Is::OtherMachine;
    } else {
      kind.is = FileKind::Is::Dll;
    }
  }
  std::fclose(file);
  return kind;
}

ImageTables readImageTables(const void *base) {
  ImageTables tables;
  // The loader has checked the headers of what it mapped; the tables they
  // point to are the module's own and are checked here.
  const auto *dos = static_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
      static_cast<const unsigned char *>(base) + dos->e_lfanew);
  tables.imageSize = nt->OptionalHeader.SizeOfImage;
  tables.characteristics = nt->FileHeader.Characteristics;
  tables.dllCharacteristics = nt->OptionalHeader.DllCharacteristics;
  const Image image(base, tables.imageSize);
  const auto &directories = nt->OptionalHeader.DataDirectory;
  const DWORD entries = nt->OptionalHeader.NumberOfRvaAndSizes;
  if (entries > IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    tables.relocationBytes = directories[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;
  }
  if (entries > IMAGE_DIRECTORY_ENTRY_RESOURCE) {
    tables.resourceBytes = directories[IMAGE_DIRECTORY_ENTRY_RESOURCE].Size;
  }
  if (entries > IMAGE_DIRECTORY_ENTRY_EXPORT &&
      !readExports(image, directories[IMAGE_DIRECTORY_ENTRY_EXPORT], tables)) {
    return tables;
  }
  if (entries > IMAGE_DIRECTORY_ENTRY_IMPORT) {
    readImports(image, directories[IMAGE_DIRECTORY_ENTRY_IMPORT], tables);
  }
  return tables;
}

} // namespace check
