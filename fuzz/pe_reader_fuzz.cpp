// libFuzzer target: the bounds-checked PE reader of host/pe_reader.cpp on
// any bytes, as a file and as a mapped image. The address sanitizer stops
// any read outside the bytes; beyond that, whatever the reader returns must
// lie inside the image it describes, and a reader that found the headers
// damaged must return no table. Any mismatch aborts, which libFuzzer
// reports as a crash. The seeds are the product modules as built.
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
  if (!headers.problem.empty()) {
    require(!exports.problem.empty() && exports.named.empty());
    require(!imports.problem.empty() && imports.modules.empty());
    require(!relocations.problem.empty() && relocations.addresses.empty());
    return;
  }
  require(headers.directories.size() == headers.directoryCount && headers.directoryCount <= 16);
  require(!headers.sections.empty() && headers.sizeOfHeaders <= headers.sizeOfImage);
  for (const pe::Section &section : headers.sections) {
    require(section.rva >= headers.sizeOfHeaders && section.rva < headers.sizeOfImage);
    require(layout == pe::Layout::Mapped || uint64_t{section.rawOffset} + section.rawSize <= size);
  }
  for (const uint32_t address : exports.addresses) {
    require(address < headers.sizeOfImage);
  }
  for (const pe::NamedExport &named : exports.named) {
    require(named.ordinal - exports.ordinalBase < exports.addresses.size());
  }
  const uint32_t width = headers.bits == 64 ? 8 : 4;
  for (const pe::ImportedModule &module : imports.modules) {
    for (const pe::Import &import : module.names) {
      require(uint64_t{import.slotRva} + width <= headers.sizeOfImage);
    }
  }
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
