#include "image.h"

#include <windows.h>

#include <cstdio>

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

namespace {

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The export's name, or its ordinal when it has none.
std::string exportName(const pe::Exports &exports, uint32_t index) {
  for (const pe::NamedExport &named : exports.named) {
    if (named.ordinal - exports.ordinalBase == index) {
      return named.name;
    }
  }
  std::string ordinal = "#";
  ordinal += std::to_string(exports.ordinalBase + index);
  return ordinal;
}

std::string sectionName(const pe::Section &section) {
  return section.name.empty() ? "a section at RVA " + hex(section.rva) : "section " + section.name;
}

// What the headers and the export table say beyond their soundness.
void readOtherPieces(const pe::Reader &reader, const pe::Exports &exports, ImageTables &tables) {
  const pe::Headers &headers = reader.headers();
  const pe::LoadConfig config = reader.loadConfig();
  tables.loadConfigProblem = config.problem;
  tables.loadConfigBytes = config.present && config.problem.empty() ? config.size : 0;

  // Code that runs before, beside or instead of the entry routine, or
  // another module bound in at load time.
  for (const uint32_t index : {pe::kTlsDirectory, pe::kDelayImportDirectory,
                               pe::kBoundImportDirectory, pe::kClrDirectory}) {
    const pe::Directory d = headers.directory(index);
    if (d.rva != 0 || d.size != 0) {
      tables.foreignDirectories.push_back(std::string("a ") + pe::directoryName(index) +
                                          " directory (RVA " + hex(d.rva) + ", " +
                                          std::to_string(d.size) + " bytes)");
    }
  }

  for (const pe::Section &section : headers.sections) {
    const uint32_t flags = section.characteristics;
    const bool code = (flags & (pe::kSectionCode | pe::kSectionExecute)) != 0;
    std::vector<std::string> what;
    if ((flags & pe::kSectionShared) != 0) {
      what.push_back("shared between processes");
    }
    if (code && (flags & pe::kSectionWrite) != 0) {
      what.push_back("code and writable");
    }
    if (code && (flags & pe::kSectionDiscardable) != 0) {
      what.push_back("code and discardable");
    }
    if (!what.empty()) {
      std::string text = sectionName(section) + " (flags " + hex(flags) + ") is ";
      for (size_t i = 0; i < what.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == what.size() ? " and " : ", ") + what[i];
      }
      tables.sectionFlagProblems.push_back(text);
    }
  }

  std::vector<bool> isForwarder(exports.addresses.size(), false);
  for (const pe::Exports::Forwarder &forwarder : exports.forwarders) {
    isForwarder[forwarder.index] = true;
    tables.forwarded.push_back(exportName(exports, forwarder.index) + " is forwarded to " +
                               forwarder.target);
  }
  for (uint32_t i = 0; i < exports.addresses.size(); ++i) {
    const uint32_t address = exports.addresses[i];
    // An unused slot of the address table is zero.
    if (isForwarder[i] || address == 0) {
      continue;
    }
    if (pe::sectionHolding(headers.sections, address) != nullptr) {
      continue;
    }
    const pe::Section *before = nullptr;
    for (const pe::Section &section : headers.sections) {
      if (section.rva <= address) {
        before = &section;
      }
    }
    std::string where = "in no section";
    if (before != nullptr) {
      where = "past the VirtualSize of " + sectionName(*before) + " (" + hex(before->virtualSize) +
              " bytes at RVA " + hex(before->rva) + ")";
    }
    tables.exportsPastSection.push_back("its export " + exportName(exports, i) + " at RVA " +
                                        hex(address) + " lies " + where);
  }
}

} // namespace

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
  readOtherPieces(reader, exports, tables);
  return tables;
}

} // namespace check
