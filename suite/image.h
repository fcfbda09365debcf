// What a module's file says, read from its bytes (module_file.h) by the
// bounds-checked reader of host/pe_reader.h before anything loads it: whether it is a DLL and for
// which processor, whether its headers and tables are sound, and its
// export and import tables, flags and the size of its other tables.
#pragma once

#include "pe_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// What a file is, judged from its headers alone, before anything loads it
// (module_file.h sets Missing, Folder and Unreadable).
struct FileKind {
  enum class Is { Missing, Folder, Unreadable, NotPe, Program, OtherMachine, Dll };
  Is is = Is::Missing;
  int bits = 0;         // 32 or 64 for a module for x86 or x64
  uint16_t machine = 0; // IMAGE_FILE_HEADER.Machine of a PE file
  uint64_t size = 0;    // bytes in the file
  std::string detail;   // for NotPe and Unreadable: what is wrong, in words
};

FileKind readFileKind(const std::vector<unsigned char> &bytes);

using pe::NamedExport;

// The tables of the file, each read on its own: a damaged one has its
// problem and leaves the others as they are.
struct ImageTables {
  std::string headerProblem; // the headers and sections; nothing else is read without them
  std::string exportProblem, importProblem, relocationProblem;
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

  // Pieces that the built module never has, or has otherwise, each in words.
  std::string loadConfigProblem;                // a load configuration that does not parse
  uint32_t loadConfigBytes = 0;                 // its size, when one parses
  std::vector<std::string> exportsPastSection;  // exports past their section's VirtualSize
  std::vector<std::string> foreignDirectories;  // TLS, delay-import, bound-import, CLR
  std::vector<std::string> sectionFlagProblems; // shared sections, writable or discardable code
  std::vector<std::string> forwarded;           // exports forwarded to another module
};

// From the file's bytes, which no loader has changed.
ImageTables readImageTables(const std::vector<unsigned char> &bytes);

} // namespace check
