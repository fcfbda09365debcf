// A bounds-checked reader of PE modules (Windows DLLs and programs), for
// the bytes of a file as the linker wrote it or of an image as a loader
// mapped it. Every header, directory entry, table and string is checked
// against the bytes there are and against the image's size before it is
// read; what does not fit is reported in words, never followed. Each table
// is read on its own, so one that is damaged leaves the others readable.
// Plain C++ without the Windows headers, so that it builds and is fuzzed
// natively too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

// Where the bytes of a part lie: at its file offset, or at its address
// relative to the image's base (RVA) in a mapped image.
enum class Layout { File, Mapped };

struct Section {
  std::string name;
  uint32_t rva = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0; // IMAGE_SCN_* flags
};

// The section flags that the checks read.
constexpr uint32_t kSectionCode = 0x00000020, kSectionDiscardable = 0x02000000,
                   kSectionShared = 0x10000000, kSectionExecute = 0x20000000,
                   kSectionWrite = 0x80000000;

struct Directory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// The data directories by their index in the optional header.
enum DirectoryIndex : uint32_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kCertificateDirectory = 4, // a file offset, not an RVA
  kRelocationDirectory = 5,
  kTlsDirectory = 9,
  kLoadConfigDirectory = 10,
  kBoundImportDirectory = 11,
  kDelayImportDirectory = 13,
  kClrDirectory = 14,
};

// The directory's name in words, as "load configuration".
const char *directoryName(uint32_t index);

// Bounds on what a walk reads, whatever the counts in the file say: more
// than a module's tables hold, few enough to read at once.
constexpr uint32_t kMaxImportedModules = 4096;
constexpr uint32_t kMaxImports = 65536; // names of all imported modules together
constexpr uint32_t kMaxExports = 65536;
constexpr uint32_t kMaxRelocations = 1u << 20;
constexpr uint32_t kMaxNameBytes = 4096; // a module's, an export's or an import's name

struct Headers {
  std::string problem; // empty when the headers and the section table are sound
  bool pe = false;     // the MZ header and the PE signature are there
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t magic = 0; // 0x10B for PE32, 0x20B for PE32+
  int bits = 0;       // 32 or 64 by the magic; 0 for another
  uint64_t imageBase = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint16_t dllCharacteristics = 0;
  uint32_t directoryCount = 0; // NumberOfRvaAndSizes
  std::vector<Directory> directories;
  std::vector<Section> sections;

  // The entry at `index`; empty when the header has fewer entries.
  Directory directory(uint32_t index) const {
    return index < directories.size() ? directories[index] : Directory{};
  }
};

// The section whose virtual extent (its VirtualSize, or its raw size when
// that is zero) holds `rva`; null when none does.
const Section *sectionHolding(const std::vector<Section> &sections, uint32_t rva);

struct NamedExport {
  std::string name;
  uint32_t ordinal = 0; // the base included
};

struct Exports {
  std::string problem;  // empty when the table could be read
  bool present = false; // false when the module has no export directory
  std::string moduleName;
  uint32_t ordinalBase = 0;
  std::vector<uint32_t> addresses; // the export address table's RVAs
  std::vector<NamedExport> named;  // in name-table order
  // Addresses inside the export directory are not code: each names a
  // routine of another module ("OTHER.Name") that the loader binds instead.
  struct Forwarder {
    uint32_t index = 0; // in `addresses`
    std::string target;
  };
  std::vector<Forwarder> forwarders;
};

struct Import {
  std::string name;     // empty when imported by ordinal
  uint16_t ordinal = 0; // when imported by ordinal
  uint32_t slotRva = 0; // its entry in the import address table
};

struct ImportedModule {
  std::string name;
  std::vector<Import> names;
};

struct Imports {
  std::string problem;
  std::vector<ImportedModule> modules;
};

// An address that the base relocation table lists: where it stands, and
// the value there (for the file, what the linker wrote for the preferred
// base).
struct LinkedAddress {
  uint32_t rva = 0;
  uint64_t value = 0;
};

struct Relocations {
  std::string problem;
  bool present = false;
  std::vector<LinkedAddress> addresses;
};

// The load configuration directory: its structure's own size, its first
// field, and the addresses in it, each checked against the image.
struct LoadConfig {
  std::string problem;
  bool present = false;
  uint32_t size = 0; // the structure's size by its first field
};

class Reader {
public:
  // `bytes` stay the caller's and must outlive the reader.
  Reader(const void *bytes, size_t size, Layout layout);

  const Headers &headers() const { return headers_; }
  // Each is empty, with its problem, when the headers are not sound.
  Exports exports() const;
  Imports imports() const;
  Relocations relocations() const;
  LoadConfig loadConfig() const;

private:
  bool readHeaders();
  bool checkDirectories();
  // The `count` bytes at `rva`, or null when they do not all lie in the
  // image (and, for a file, in one section's raw data or the headers).
  const unsigned char *at(uint32_t rva, uint64_t count) const;
  // The bytes from `rva` to the end of the part that holds it.
  const unsigned char *region(uint32_t rva, uint64_t &available) const;
  // The name at `rva`, of at most kMaxNameBytes before its zero.
  bool string(uint32_t rva, std::string &into) const;
  template <typename T> bool value(uint32_t rva, T &into) const;

  const unsigned char *bytes_;
  size_t size_;
  Layout layout_;
  Headers headers_;
};

} // namespace pe
