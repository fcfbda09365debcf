#include "pe_reader.h"

#include <cstdio>
#include <cstring>

namespace pe {

namespace {

constexpr uint16_t kMz = 0x5A4D;          // "MZ"
constexpr uint32_t kPeSignature = 0x4550; // "PE\0\0"
constexpr uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr uint32_t kFileHeaderBytes = 20, kSectionBytes = 40, kDirectoryBytes = 8;
constexpr uint32_t kMaxDirectories = 16, kMaxSections = 96;
constexpr uint16_t kRelocationPadding = 0, kRelocation32 = 3, kRelocation64 = 10;
constexpr uint32_t kMaxSafeHandlers = 65536; // more than a module has routines

const char *const kDirectoryNames[kMaxDirectories] = {"export",
                                                      "import",
                                                      "resource",
                                                      "exception",
                                                      "certificate",
                                                      "base relocation",
                                                      "debug",
                                                      "architecture",
                                                      "global pointer",
                                                      "TLS",
                                                      "load configuration",
                                                      "bound import",
                                                      "import address",
                                                      "delay import",
                                                      "CLR runtime",
                                                      "reserved"};

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string number(uint64_t value) { return std::to_string(value); }

// Little-endian fields at `offset` of `bytes` (which the caller has checked).
uint16_t u16(const unsigned char *bytes, uint64_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
uint32_t u32(const unsigned char *bytes, uint64_t offset) {
  return static_cast<uint32_t>(u16(bytes, offset)) | static_cast<uint32_t>(u16(bytes, offset + 2))
                                                         << 16;
}
uint64_t u64(const unsigned char *bytes, uint64_t offset) {
  return static_cast<uint64_t>(u32(bytes, offset)) | static_cast<uint64_t>(u32(bytes, offset + 4))
                                                         << 32;
}

bool powerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string sectionName(const Section &section, size_t index) {
  return "section " + number(index + 1) + (section.name.empty() ? "" : " (" + section.name + ")");
}

} // namespace

const char *directoryName(uint32_t index) {
  return index < kMaxDirectories ? kDirectoryNames[index] : "unknown";
}

const Section *sectionHolding(const std::vector<Section> &sections, uint32_t rva) {
  for (const Section &s : sections) {
    const uint32_t extent = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    if (rva >= s.rva && rva - s.rva < extent) {
      return &s;
    }
  }
  return nullptr;
}

Reader::Reader(const void *bytes, size_t size, Layout layout)
    : bytes_(static_cast<const unsigned char *>(bytes)), size_(size), layout_(layout) {
  if (readHeaders()) {
    checkDirectories();
  }
}

bool Reader::readHeaders() {
  Headers &h = headers_;
  if (size_ < 64 || u16(bytes_, 0) != kMz) {
    h.problem = "it does not start with the MZ header of a Windows module";
    return false;
  }
  const uint32_t pe = u32(bytes_, 0x3C);
  if (pe < 64 || pe > size_ || size_ - pe < 4 || u32(bytes_, pe) != kPeSignature) {
    h.problem = "it has an MZ header but no PE header where that points";
    return false;
  }
  const uint64_t fileHeader = uint64_t{pe} + 4;
  if (size_ - fileHeader < kFileHeaderBytes + 2) {
    h.problem = "the file ends inside its PE file header";
    return false;
  }
  h.pe = true;
  h.machine = u16(bytes_, fileHeader);
  const uint16_t sectionCount = u16(bytes_, fileHeader + 2);
  const uint32_t symbols = u32(bytes_, fileHeader + 8);
  const uint32_t symbolCount = u32(bytes_, fileHeader + 12);
  const uint16_t optionalBytes = u16(bytes_, fileHeader + 16);
  h.characteristics = u16(bytes_, fileHeader + 18);
  const uint64_t optional = fileHeader + kFileHeaderBytes;
  h.magic = u16(bytes_, optional);
  h.bits = h.magic == kPe32 ? 32 : h.magic == kPe32Plus ? 64 : 0;
  if (h.bits == 0) {
    h.problem = "its optional header's magic is " + hex(h.magic) + ", neither PE32 nor PE32+";
    return false;
  }
  // The fixed part of the optional header, up to the data directories.
  const uint32_t fixed = h.bits == 32 ? 96 : 112;
  if (optionalBytes < fixed) {
    h.problem = "its optional header is " + number(optionalBytes) + " bytes by the file header, " +
                "less than the " + number(fixed) + " that a PE" + (h.bits == 32 ? "32" : "32+") +
                " one needs";
    return false;
  }
  if (size_ - optional < optionalBytes) {
    h.problem = "the file ends inside its optional header";
    return false;
  }
  h.imageBase = h.bits == 32 ? u32(bytes_, optional + 28) : u64(bytes_, optional + 24);
  const uint32_t sectionAlignment = u32(bytes_, optional + 32);
  const uint32_t fileAlignment = u32(bytes_, optional + 36);
  h.sizeOfImage = u32(bytes_, optional + 56);
  h.sizeOfHeaders = u32(bytes_, optional + 60);
  h.dllCharacteristics = u16(bytes_, optional + 70);
  h.directoryCount = u32(bytes_, optional + fixed - 4);
  if (h.directoryCount > kMaxDirectories) {
    h.problem = "its optional header says it has " + number(h.directoryCount) +
                " data directories, more than the 16 there are";
    return false;
  }
  if (fixed + uint64_t{h.directoryCount} * kDirectoryBytes > optionalBytes) {
    h.problem = "its optional header says it has " + number(h.directoryCount) +
                " data directories, more than its " + number(optionalBytes) + " bytes hold";
    return false;
  }
  for (uint32_t i = 0; i < h.directoryCount; ++i) {
    const uint64_t entry = optional + fixed + uint64_t{i} * kDirectoryBytes;
    h.directories.push_back({u32(bytes_, entry), u32(bytes_, entry + 4)});
  }
  if (!powerOfTwo(fileAlignment) || !powerOfTwo(sectionAlignment) ||
      sectionAlignment < fileAlignment) {
    h.problem = "its section alignment " + hex(sectionAlignment) + " and file alignment " +
                hex(fileAlignment) + " are not powers of two with the first the larger";
    return false;
  }

  if (sectionCount == 0 || sectionCount > kMaxSections) {
    h.problem = "its file header says it has " + number(sectionCount) + " sections" +
                (sectionCount == 0 ? "" : ", more than the 96 a module may have");
    return false;
  }
  const uint64_t table = optional + optionalBytes;
  const uint64_t tableEnd = table + uint64_t{sectionCount} * kSectionBytes;
  if (tableEnd > size_) {
    h.problem = "the file ends inside its section table of " + number(sectionCount) + " sections";
    return false;
  }
  if (tableEnd > h.sizeOfHeaders) {
    h.problem = "its section table runs past its headers' " + number(h.sizeOfHeaders) +
                " bytes (SizeOfHeaders)";
    return false;
  }
  if (h.sizeOfHeaders > h.sizeOfImage) {
    h.problem = "its headers' " + number(h.sizeOfHeaders) + " bytes are more than the image's " +
                number(h.sizeOfImage) + " (SizeOfImage)";
    return false;
  }
  if (layout_ == Layout::File && h.sizeOfHeaders > size_) {
    h.problem = "the file ends inside its headers (SizeOfHeaders " + number(h.sizeOfHeaders) +
                ", the file " + number(size_) + " bytes)";
    return false;
  }
  uint64_t previousEnd = h.sizeOfHeaders;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const unsigned char *header = bytes_ + table + uint64_t{i} * kSectionBytes;
    Section s;
    s.name.assign(reinterpret_cast<const char *>(header),
                  strnlen(reinterpret_cast<const char *>(header), 8));
    s.virtualSize = u32(header, 8);
    s.rva = u32(header, 12);
    s.rawSize = u32(header, 16);
    s.rawOffset = u32(header, 20);
    s.characteristics = u32(header, 36);
    const std::string what = sectionName(s, i);
    const uint64_t virtualEnd = uint64_t{s.rva} + (s.virtualSize != 0 ? s.virtualSize : s.rawSize);
    if (s.rva < previousEnd || s.rva % sectionAlignment != 0) {
      h.problem = what + " at RVA " + hex(s.rva) +
                  " is not aligned above the headers and the sections before it";
      return false;
    }
    if (s.rva >= h.sizeOfImage || virtualEnd > h.sizeOfImage) {
      h.problem = what + " (RVA " + hex(s.rva) + ", " + hex(virtualEnd - s.rva) +
                  " bytes) lies outside the image's " + hex(h.sizeOfImage) + " bytes (SizeOfImage)";
      return false;
    }
    if (s.rawSize != 0 && s.rawOffset < h.sizeOfHeaders) {
      h.problem = what + "'s raw data at " + hex(s.rawOffset) + " overlaps the headers";
      return false;
    }
    if (layout_ == Layout::File && uint64_t{s.rawOffset} + s.rawSize > size_) {
      h.problem = "the file ends inside " + what + ": its raw data runs to byte " +
                  number(uint64_t{s.rawOffset} + s.rawSize) + ", the file has " + number(size_);
      return false;
    }
    // Each byte of the file belongs to one section at most: a loader would
    // map the same bytes at two addresses.
    for (size_t j = 0; layout_ == Layout::File && j < h.sections.size(); ++j) {
      const Section &other = h.sections[j];
      if (s.rawSize != 0 && other.rawSize != 0 &&
          s.rawOffset < uint64_t{other.rawOffset} + other.rawSize &&
          other.rawOffset < uint64_t{s.rawOffset} + s.rawSize) {
        h.problem = what + "'s raw data at " + hex(s.rawOffset) + " (" + number(s.rawSize) +
                    " bytes) overlaps that of " + sectionName(other, j) + " at " +
                    hex(other.rawOffset) + " (" + number(other.rawSize) + " bytes)";
        return false;
      }
    }
    previousEnd = virtualEnd;
    h.sections.push_back(s);
  }
  // The image ends with its last section, at the alignment.
  const uint64_t alignedEnd =
      (previousEnd + sectionAlignment - 1) / sectionAlignment * sectionAlignment;
  if (h.sizeOfImage % sectionAlignment != 0 || h.sizeOfImage > alignedEnd) {
    h.problem = "its SizeOfImage " + hex(h.sizeOfImage) + " is not its last section's end " +
                hex(previousEnd) + " at the section alignment " + hex(sectionAlignment);
    return false;
  }
  if (layout_ == Layout::File && symbols != 0) {
    // The COFF symbol table, then its string table with its length first.
    const uint64_t strings = uint64_t{symbols} + uint64_t{symbolCount} * 18;
    if (strings + 4 > size_ || strings + u32(bytes_, strings) > size_) {
      h.problem = "the file ends inside its symbol table at " + hex(symbols);
      return false;
    }
  }
  if (layout_ == Layout::Mapped && h.sizeOfImage > size_) {
    h.problem = "its SizeOfImage " + hex(h.sizeOfImage) + " is more than the " + hex(size_) +
                " bytes mapped";
    return false;
  }
  return true;
}

bool Reader::checkDirectories() {
  Headers &h = headers_;
  for (uint32_t i = 0; i < h.directories.size(); ++i) {
    const Directory d = h.directories[i];
    if (d.rva == 0 && d.size == 0) {
      continue;
    }
    const std::string what = std::string("its ") + kDirectoryNames[i] + " directory entry (" +
                             hex(d.rva) + ", " + number(d.size) + " bytes)";
    if (i == kCertificateDirectory) {
      // The signature lies in the file after the image, not in the image.
      if (layout_ == Layout::File && uint64_t{d.rva} + d.size > size_) {
        h.problem = what + " runs past the end of the file (" + number(size_) + " bytes)";
        return false;
      }
    } else if (uint64_t{d.rva} + d.size > h.sizeOfImage) {
      h.problem = what + " lies outside the image's sections";
      return false;
    }
  }
  return true;
}

const unsigned char *Reader::region(uint32_t rva, uint64_t &available) const {
  const Headers &h = headers_;
  if (!h.problem.empty() || rva >= h.sizeOfImage) {
    return nullptr;
  }
  if (layout_ == Layout::Mapped) {
    available = h.sizeOfImage - rva;
    return bytes_ + rva;
  }
  if (rva < h.sizeOfHeaders) {
    available = h.sizeOfHeaders - rva;
    return bytes_ + rva;
  }
  for (const Section &s : h.sections) {
    // The raw data that a loader maps: no more than the section's size.
    const uint32_t mapped =
        s.virtualSize != 0 && s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
    if (rva >= s.rva && rva - s.rva < mapped) {
      available = mapped - (rva - s.rva);
      return bytes_ + s.rawOffset + (rva - s.rva);
    }
  }
  return nullptr;
}

const unsigned char *Reader::at(uint32_t rva, uint64_t count) const {
  uint64_t available = 0;
  const unsigned char *start = region(rva, available);
  return start != nullptr && count <= available ? start : nullptr;
}

bool Reader::string(uint32_t rva, std::string &into) const {
  uint64_t available = 0;
  const unsigned char *start = region(rva, available);
  // A longer name is no module's; the bound keeps each search short.
  const uint64_t searched = available < kMaxNameBytes + 1 ? available : kMaxNameBytes + 1;
  const void *end =
      start != nullptr ? std::memchr(start, 0, static_cast<size_t>(searched)) : nullptr;
  if (end == nullptr) {
    return false;
  }
  into.assign(reinterpret_cast<const char *>(start),
              static_cast<size_t>(static_cast<const unsigned char *>(end) - start));
  return true;
}

template <typename T> bool Reader::value(uint32_t rva, T &into) const {
  const unsigned char *bytes = at(rva, sizeof(T));
  if (bytes == nullptr) {
    return false;
  }
  into = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    into |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  }
  return true;
}

Exports Reader::exports() const {
  Exports exports;
  if (!headers_.problem.empty()) {
    exports.problem = "its headers cannot be read";
    return exports;
  }
  const Directory d = headers_.directory(kExportDirectory);
  if (d.rva == 0 && d.size == 0) {
    return exports;
  }
  exports.present = true;
  const unsigned char *directory = at(d.rva, 40);
  if (directory == nullptr || d.size < 40) {
    exports.problem = "its export directory at RVA " + hex(d.rva) + " (" + number(d.size) +
                      " bytes) does not lie in the image's sections";
    return exports;
  }
  exports.ordinalBase = u32(directory, 16);
  const uint32_t functions = u32(directory, 20), names = u32(directory, 24);
  const uint32_t addressTable = u32(directory, 28), nameTable = u32(directory, 32);
  const uint32_t ordinalTable = u32(directory, 36);
  if (!string(u32(directory, 12), exports.moduleName)) {
    exports.problem = "its export directory's module name at RVA " + hex(u32(directory, 12)) +
                      " does not lie in the image's sections";
    return exports;
  }
  // Names may outnumber addresses (two names for one routine), not the cap.
  if (functions > kMaxExports || names > kMaxExports) {
    exports.problem = "its export directory says it has " + number(functions) + " addresses and " +
                      number(names) + " names";
    return exports;
  }
  if (at(addressTable, uint64_t{functions} * 4) == nullptr ||
      at(nameTable, uint64_t{names} * 4) == nullptr ||
      at(ordinalTable, uint64_t{names} * 2) == nullptr) {
    exports.problem = "its export address, name or ordinal table does not lie in the image's "
                      "sections";
    return exports;
  }
  for (uint32_t i = 0; i < functions; ++i) {
    uint32_t address = 0;
    value(addressTable + 4 * i, address);
    if (address >= headers_.sizeOfImage) {
      exports.problem =
          "its export address " + number(i) + " (RVA " + hex(address) + ") lies outside the image";
      return exports;
    }
    exports.addresses.push_back(address);
  }
  for (uint32_t i = 0; i < names; ++i) {
    uint32_t name = 0;
    uint16_t index = 0;
    value(nameTable + 4 * i, name);
    value(ordinalTable + 2 * i, index);
    NamedExport named;
    if (!string(name, named.name)) {
      exports.problem = "its export name " + number(i) + " at RVA " + hex(name) +
                        " does not lie in the image's sections";
      return exports;
    }
    if (index >= functions) {
      exports.problem = "its export " + named.name + " has address index " + number(index) +
                        ", past the " + number(functions) + " addresses";
      return exports;
    }
    named.ordinal = exports.ordinalBase + index;
    exports.named.push_back(named);
  }
  for (uint32_t i = 0; i < functions; ++i) {
    const uint32_t address = exports.addresses[i];
    if (address >= d.rva && address - d.rva < d.size) {
      Exports::Forwarder forwarder;
      forwarder.index = i;
      if (!string(address, forwarder.target)) {
        exports.problem = "its export address " + number(i) + " (RVA " + hex(address) +
                          ") lies in the export directory but holds no forwarder's name";
        return exports;
      }
      exports.forwarders.push_back(forwarder);
    }
  }
  return exports;
}

Imports Reader::imports() const {
  Imports imports;
  if (!headers_.problem.empty()) {
    imports.problem = "its headers cannot be read";
    return imports;
  }
  const Directory d = headers_.directory(kImportDirectory);
  if (d.rva == 0 && d.size == 0) {
    return imports;
  }
  const uint32_t width = headers_.bits == 64 ? 8 : 4;
  const uint64_t byOrdinal = uint64_t{1} << (8 * width - 1);
  // One budget for the names of all modules together, so that no pairing
  // of a module count and a name count can make the walk long or large.
  uint32_t listed = 0;
  // The descriptors run up to one that is all zero.
  for (uint32_t n = 0;; ++n) {
    const uint32_t rva = d.rva + 20 * n;
    if (n == kMaxImportedModules) {
      imports.problem = "its import directory at RVA " + hex(d.rva) + " lists more than " +
                        number(kMaxImportedModules) + " modules before its last, empty entry";
      return imports;
    }
    const unsigned char *descriptor = at(rva, 20);
    if (descriptor == nullptr) {
      imports.problem = "its import directory at RVA " + hex(d.rva) +
                        " runs out of the image's sections before its last, empty entry";
      return imports;
    }
    const uint32_t lookup = u32(descriptor, 0), nameRva = u32(descriptor, 12);
    const uint32_t slots = u32(descriptor, 16);
    if (nameRva == 0 && lookup == 0 && slots == 0) {
      return imports;
    }
    ImportedModule module;
    if (!string(nameRva, module.name)) {
      imports.problem = "its imported module " + number(n + 1) + "'s name at RVA " + hex(nameRva) +
                        " does not lie in the image's sections";
      return imports;
    }
    if (slots == 0) {
      imports.problem = "its imports from " + module.name + " have no import address table";
      return imports;
    }
    // The names are in the lookup table (or, without one, in the address
    // table, which the loader then overwrites).
    const uint32_t names = lookup != 0 ? lookup : slots;
    for (uint32_t i = 0;; ++i) {
      uint64_t thunk = 0;
      const bool read = width == 8 ? value(names + 8 * i, thunk) : [&] {
        uint32_t narrow = 0;
        const bool ok = value(names + 4 * i, narrow);
        thunk = narrow;
        return ok;
      }();
      if (!read || at(slots + width * i, width) == nullptr) {
        imports.problem = "its imports from " + module.name +
                          " run out of the image's sections before their last, empty entry";
        return imports;
      }
      if (thunk == 0) {
        break;
      }
      if (listed == kMaxImports) {
        imports.problem = "its imports number more than " + number(kMaxImports) +
                          " names in all, the count reached in imported module " + number(n + 1) +
                          " (" + module.name + ")";
        return imports;
      }
      ++listed;
      Import import;
      import.slotRva = slots + width * i;
      if ((thunk & byOrdinal) != 0) {
        import.ordinal = static_cast<uint16_t>(thunk);
      } else if (thunk > 0x7FFFFFFF || !string(static_cast<uint32_t>(thunk) + 2, import.name) ||
                 import.name.empty()) {
        imports.problem = "its import " + number(i + 1) + " from " + module.name + " names RVA " +
                          hex(thunk) + ", which holds no name in the image's sections";
        return imports;
      }
      module.names.push_back(import);
    }
    imports.modules.push_back(module);
  }
}

Relocations Reader::relocations() const {
  Relocations relocations;
  if (!headers_.problem.empty()) {
    relocations.problem = "its headers cannot be read";
    return relocations;
  }
  const Directory d = headers_.directory(kRelocationDirectory);
  if (d.rva == 0 && d.size == 0) {
    return relocations;
  }
  relocations.present = true;
  if (at(d.rva, d.size) == nullptr) {
    relocations.problem = "its base relocation table at RVA " + hex(d.rva) + " (" + number(d.size) +
                          " bytes) does not lie in the image's sections";
    return relocations;
  }
  const uint32_t width = headers_.bits == 64 ? 8 : 4;
  const uint16_t type = headers_.bits == 64 ? kRelocation64 : kRelocation32;
  // A run of blocks, each a page's RVA, its size and its 16-bit entries:
  // the type in the top 4 bits, the offset within the page below.
  uint32_t block = 0;
  for (uint32_t done = 0; done < d.size; ++block) {
    uint32_t page = 0, bytes = 0;
    if (d.size - done < 8 || !value(d.rva + done, page) || !value(d.rva + done + 4, bytes)) {
      relocations.problem =
          "its base relocation table ends inside the header of block " + number(block + 1);
      return relocations;
    }
    if (bytes < 8 || bytes > d.size - done || bytes % 2 != 0) {
      relocations.problem = "its base relocation block " + number(block + 1) + " says it has " +
                            number(bytes) + " bytes, of the table's " + number(d.size - done) +
                            " left";
      return relocations;
    }
    if (page >= headers_.sizeOfImage) {
      relocations.problem = "its base relocation block " + number(block + 1) + " is for RVA " +
                            hex(page) + ", outside the image";
      return relocations;
    }
    for (uint32_t entry = 8; entry < bytes; entry += 2) {
      uint16_t typeAndOffset = 0;
      value(d.rva + done + entry, typeAndOffset);
      const uint16_t entryType = typeAndOffset >> 12;
      if (entryType == kRelocationPadding) {
        continue;
      }
      LinkedAddress address;
      address.rva = page + (typeAndOffset & 0xFFFu);
      if (entryType != type) {
        relocations.problem = "its base relocation for RVA " + hex(address.rva) + " is of type " +
                              number(entryType) + ", not " + number(type) + " as this machine's";
        return relocations;
      }
      bool read = false;
      if (width == 8) {
        read = value(address.rva, address.value);
      } else {
        uint32_t narrow = 0;
        read = value(address.rva, narrow);
        address.value = narrow;
      }
      if (!read) {
        relocations.problem = "its base relocation for RVA " + hex(address.rva) +
                              " does not lie in the image's sections";
        return relocations;
      }
      // The linker aims every such address into the image at its base.
      if (layout_ == Layout::File && (address.value < headers_.imageBase ||
                                      address.value - headers_.imageBase > headers_.sizeOfImage)) {
        relocations.problem = "its base relocation for RVA " + hex(address.rva) + " is " +
                              hex(address.value) + ", not an address in the image at its base " +
                              hex(headers_.imageBase);
        return relocations;
      }
      if (relocations.addresses.size() == kMaxRelocations) {
        relocations.problem =
            "its base relocation table lists more than " + number(kMaxRelocations) + " addresses";
        return relocations;
      }
      relocations.addresses.push_back(address);
    }
    done += bytes;
  }
  return relocations;
}

LoadConfig Reader::loadConfig() const {
  LoadConfig config;
  if (!headers_.problem.empty()) {
    config.problem = "its headers cannot be read";
    return config;
  }
  const Directory d = headers_.directory(kLoadConfigDirectory);
  if (d.rva == 0 && d.size == 0) {
    return config;
  }
  config.present = true;
  const bool wide = headers_.bits == 64;
  // The structure up to its security cookie is the least that any linker
  // writes; its first field says how long it is, which the directory
  // entry may not (old linkers wrote 64 there for any 32-bit one).
  const uint32_t least = wide ? 0x60 : 0x40, most = 0x1000;
  const std::string where = "its load configuration directory at RVA " + hex(d.rva);
  if (d.size < 4 || !value(d.rva, config.size)) {
    config.problem = where + " (" + number(d.size) + " bytes) does not lie in the image's sections";
    return config;
  }
  if (config.size < least || config.size > most) {
    config.problem = where + " says it is " + number(config.size) + " bytes, not between the " +
                     number(least) + " of its fixed fields and " + number(most);
    return config;
  }
  if (at(d.rva, config.size) == nullptr) {
    config.problem = where + " (" + number(config.size) +
                     " bytes by its first field) runs out of the image's sections";
    return config;
  }
  // The addresses it holds, each zero or a virtual address in the image.
  const struct {
    const char *field;
    uint32_t offset32, offset64;
    bool handlerTable;
  } pointers[] = {{"lock prefix table", 32, 40, false},
                  {"edit list", 56, 80, false},
                  {"security cookie", 60, 88, false},
                  {"safe exception handler table", 64, 96, true}};
  const uint64_t base = headers_.imageBase;
  uint64_t handlers = 0;
  for (const auto &pointer : pointers) {
    const uint32_t offset = wide ? pointer.offset64 : pointer.offset32;
    if (offset + (wide ? 8u : 4u) > config.size) {
      continue;
    }
    uint64_t address = 0;
    if (wide) {
      value(d.rva + offset, address);
    } else {
      uint32_t narrow = 0;
      value(d.rva + offset, narrow);
      address = narrow;
    }
    if (address != 0 && (address < base || address - base >= headers_.sizeOfImage)) {
      config.problem = where + ": its " + pointer.field + " at " + hex(address) +
                       " is not an address in the image at its base " + hex(base);
      return config;
    }
    if (pointer.handlerTable) {
      handlers = address;
    }
  }
  // On x86 the table lists the RVAs of the only handlers that may run.
  const uint32_t countOffset = wide ? 104 : 68;
  if (handlers != 0 && countOffset + (wide ? 8u : 4u) <= config.size) {
    uint64_t count = 0;
    if (wide) {
      value(d.rva + countOffset, count);
    } else {
      uint32_t narrow = 0;
      value(d.rva + countOffset, narrow);
      count = narrow;
    }
    const uint32_t table = static_cast<uint32_t>(handlers - base);
    if (count > kMaxSafeHandlers || at(table, count * 4) == nullptr) {
      config.problem = where + ": its safe exception handler table at RVA " + hex(table) +
                       " with " + number(count) + " entries does not lie in the image's sections";
      return config;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t handler = 0;
      value(table + 4 * i, handler);
      if (handler >= headers_.sizeOfImage) {
        config.problem = where + ": its safe exception handler " + number(i) + " (RVA " +
                         hex(handler) + ") lies outside the image";
        return config;
      }
    }
  }
  return config;
}

} // namespace pe
