// libFuzzer target: the bounds-checked PE reader of host/pe_reader.cpp on
// any bytes, as a file and as a mapped image. The address sanitizer stops
// any read outside the bytes; beyond that, whatever the reader returns must
// lie inside the image it describes, and a reader that found the headers
// damaged must return no table; no walk returns more than its bound. Any
// mismatch aborts, which libFuzzer reports as a crash. The seeds are the
// product modules as built and copies with one part altered each.
#include "pe_reader.h"

#include <cstdlib>

namespace {

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

void readAll(const uint8_t *data, size_t size, pe::Layout layout) {
  const pe::Reader reader(data, size, layout);
  const pe::Headers &headers = reader.headers();
  const pe::Exports exports = reader.exports();
  const pe::Imports imports = reader.imports();
  const pe::Relocations relocations = reader.relocations();
  const pe::LoadConfig config = reader.loadConfig();
  if (!headers.problem.empty()) {
    require(!config.problem.empty() && !config.present);
    require(!exports.problem.empty() && exports.named.empty());
    require(!imports.problem.empty() && imports.modules.empty());
    require(!relocations.problem.empty() && relocations.addresses.empty());
    return;
  }
  require(headers.directories.size() == headers.directoryCount && headers.directoryCount <= 16);
  require(!headers.sections.empty() && headers.sizeOfHeaders <= headers.sizeOfImage);
  for (size_t i = 0; i < headers.sections.size(); ++i) {
    const pe::Section &section = headers.sections[i];
    require(section.rva >= headers.sizeOfHeaders && section.rva < headers.sizeOfImage);
    require(layout == pe::Layout::Mapped || uint64_t{section.rawOffset} + section.rawSize <= size);
    // No two sections on the same bytes of the file.
    for (size_t j = 0; layout == pe::Layout::File && j < i; ++j) {
      const pe::Section &other = headers.sections[j];
      require(section.rawSize == 0 || other.rawSize == 0 ||
              uint64_t{section.rawOffset} >= uint64_t{other.rawOffset} + other.rawSize ||
              uint64_t{other.rawOffset} >= uint64_t{section.rawOffset} + section.rawSize);
    }
  }
  for (const uint32_t address : exports.addresses) {
    require(address < headers.sizeOfImage);
  }
  require(exports.addresses.size() <= pe::kMaxExports && exports.named.size() <= pe::kMaxExports);
  for (const pe::NamedExport &named : exports.named) {
    require(named.ordinal - exports.ordinalBase < exports.addresses.size());
    require(named.name.size() <= pe::kMaxNameBytes);
  }
  const pe::Directory exportDirectory = headers.directory(pe::kExportDirectory);
  for (const pe::Exports::Forwarder &forwarder : exports.forwarders) {
    require(forwarder.index < exports.addresses.size());
    require(exports.addresses[forwarder.index] - exportDirectory.rva < exportDirectory.size);
    require(forwarder.target.size() <= pe::kMaxNameBytes);
  }
  const uint32_t width = headers.bits == 64 ? 8 : 4;
  // One budget for the names of all modules.
  require(imports.modules.size() <= pe::kMaxImportedModules);
  size_t names = 0;
  for (const pe::ImportedModule &module : imports.modules) {
    names += module.names.size();
    require(module.name.size() <= pe::kMaxNameBytes);
    for (const pe::Import &import : module.names) {
      require(uint64_t{import.slotRva} + width <= headers.sizeOfImage);
      require(import.name.size() <= pe::kMaxNameBytes);
    }
  }
  require(names <= pe::kMaxImports);
  require(relocations.addresses.size() <= pe::kMaxRelocations);
  require(!config.present || !config.problem.empty() || config.size >= 0x40);
  for (const pe::LinkedAddress &address : relocations.addresses) {
    require(uint64_t{address.rva} + width <= headers.sizeOfImage);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  readAll(data, size, pe::Layout::File);
  readAll(data, size, pe::Layout::Mapped);
  return 0;
}
