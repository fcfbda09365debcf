// The streams of a VBA project that holds source only: Office compiles it
// when it opens the file, in its own bitness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace office {

enum class ModuleKind { Standard, Class, Document };

struct VbaModule {
  std::string name;
  ModuleKind kind = ModuleKind::Standard;
  // The module's text as stored: Attribute lines first, CRLF line ends,
  // code page 1252.
  std::string source;
};

struct VbaProject {
  std::string name;
  // The project's identifier, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  std::string id;
  std::vector<VbaModule> modules;
};

struct Stream {
  std::string path; // "PROJECT", "VBA/dir", ...
  std::vector<std::uint8_t> bytes;
};

// The text of the PROJECT stream.
std::string projectText(const VbaProject &project);
// The dir stream before compression: every module's source at offset 0.
std::vector<std::uint8_t> dirRecords(const VbaProject &project);
// Every stream of the project's storage, each as it is written.
std::vector<Stream> projectStreams(const VbaProject &project);

// The text that Excel stores for a module file as the VBA editor exports
// it. A standard module's stays as it is (its one Attribute line names
// it). A class's VERSION/BEGIN/END header goes, and its five Attribute
// lines become the eight that Excel stores, with VB_Base naming the class
// type and the exported values of VB_GlobalNameSpace, VB_Creatable,
// VB_PredeclaredId and VB_Exposed. Throws when the file's opening
// Attribute lines are not those that the editor exports for the kind.
std::string storedSource(const std::string &exported, ModuleKind kind);
// Whether the source says Option Private Module: the dir stream then
// gives the module a MODULEPRIVATE record.
bool isPrivateModule(const std::string &source);
// The Attribute lines of a document module of a workbook or a worksheet.
std::string documentModuleSource(const std::string &name, bool workbook);

} // namespace office
