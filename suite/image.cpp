#include "image.h"

#include <windows.h>

namespace check {

FileKind readFileKind(const std::vector<unsigned char> &bytes) {
  FileKind kind;
  kind.size = bytes.size();
  const pe::Reader reader(bytes.data(), bytes.size(), pe::Layout::File);
  const pe::Headers &headers = reader.headers();
  kind.is = FileKind::Is::NotPe;
  if (!headers.pe) {
    kind.detail = headers.problem;
    return kind;
  }
  kind.machine = headers.machine;
  const bool x86 =
      headers.machine == IMAGE_FILE_MACHINE_I386 || headers.machine == IMAGE_FILE_MACHINE_AMD64;
  if (x86 && headers.bits == 0) {
    kind.detail = headers.problem; // damaged where a module would say which kind it is
    return kind;
  }
  if (headers.machine == IMAGE_FILE_MACHINE_I386 && headers.bits == 32) {
    kind.bits = 32;
  } else if (headers.machine == IMAGE_FILE_MACHINE_AMD64 && headers.bits == 64) {
    kind.bits = 64;
  }
  if ((headers.characteristics & IMAGE_FILE_DLL) == 0) {
    kind.is = FileKind::Is::Program;
  } else if (kind.bits == 0) {
    kind.is = FileKind::Is::OtherMachine;
  } else {
    kind.is = FileKind::Is::Dll;
  }
  return kind;
}

ImageTables readImageTables(const std::vector<unsigned char> &bytes) {
  ImageTables tables;
  const pe::Reader reader(bytes.data(), bytes.size(), pe::Layout::File);
  const pe::Headers &headers = reader.headers();
  tables.headerProblem = headers.problem;
  if (!tables.headerProblem.empty()) {
    return tables;
  }
  tables.imageSize = headers.sizeOfImage;
  tables.characteristics = headers.characteristics;
  tables.dllCharacteristics = headers.dllCharacteristics;
  tables.relocationBytes = headers.directory(pe::kRelocationDirectory).size;
  tables.resourceBytes = headers.directory(pe::kResourceDirectory).size;

  const pe::Exports exports = reader.exports();
  tables.exportProblem = exports.problem;
  tables.hasExports = exports.present;
  tables.moduleName = exports.moduleName;
  tables.ordinalBase = exports.ordinalBase;
  tables.addressCount = static_cast<uint32_t>(exports.addresses.size());
  tables.named = exports.named;

  const pe::Imports imports = reader.imports();
  tables.importProblem = imports.problem;
  for (const pe::ImportedModule &module : imports.modules) {
    tables.imports.push_back(module.name);
    for (const pe::Import &import : module.names) {
      std::string name = module.name + "!";
      if (import.name.empty()) {
        name += '#';
        name += std::to_string(import.ordinal);
      } else {
        name += import.name;
      }
      tables.importedNames.push_back(name);
    }
  }
  tables.relocationProblem = reader.relocations().problem;
  return tables;
}

} // namespace check
