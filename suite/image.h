// What a module's PE headers say: from the file on disk, whether it is a DLL
// and for which processor; from the image the loader mapped, its header
// flags, its export and import tables and the size of its other tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// What a file is, judged from its headers alone, before anything loads it.
struct FileKind {
  enum class Is { Missing, Folder, Unreadable, NotPe, Program, OtherMachine, Dll };
  Is is = Is::Missing;
  int bits = 0;         // 32 or 64 for a module for x86 or x64
  uint16_t machine = 0; // IMAGE_FILE_HEADER.Machine of a PE file
  uint64_t size = 0;    // bytes in the file
  std::string detail;   // for NotPe and Unreadable: what is wrong, in words
};

FileKind readFileKind(const std::string &path);

// One named export: its name and its ordinal (base included).
struct NamedExport {
  std::string name;
  uint32_t ordinal = 0;
};

// The tables of a loaded image. Every address in them is checked against
// the image's size before it is read, so a malformed table is reported, not
// followed.
struct ImageTables {
  std::string problem; // empty when the tables could be read
  uint32_t imageSize = 0;
  bool hasExports = false;
  std::string moduleName; // the name the export directory records
  uint32_t ordinalBase = 0;
  uint32_t addressCount = 0;              // entries in the export address table
  std::vector<NamedExport> named;         // in name-table order
  std::vector<std::string> imports;       // module names of the import directory
  std::vector<std::string> importedNames; // each as module!name (or module!#ordinal)
  uint16_t characteristics = 0;           // IMAGE_FILE_HEADER.Characteristics
  uint16_t dllCharacteristics = 0;        // IMAGE_OPTIONAL_HEADER.DllCharacteristics
  uint32_t relocationBytes = 0;           // size of the base relocation directory
  uint32_t resourceBytes = 0;             // size of the resource directory
};

// `base` is the handle LoadLibrary returned: the start of the mapped image.
ImageTables readImageTables(const void *base);

} // namespace check
