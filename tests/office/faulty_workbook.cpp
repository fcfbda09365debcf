// Writes a file as dblbridge-office does, with one fault in its VBA
// project, for the LibreOffice check to fail on:
//   faulty-workbook damaged-stream MODULE <writer's arguments>
//     MODULE's compressed stream with its first chunk header damaged
//   faulty-workbook module-offset MODULE <writer's arguments>
//     the dir stream gives MODULE's source an offset of 7, not 0
//   faulty-workbook extra-line MODULE <writer's arguments>
//     MODULE's source with a comment line more after Option Explicit
//   faulty-workbook other-values MODULE <writer's arguments>
//     MODULE's source with 1# / (elementIndex + 1) for 1# / elementIndex
//   faulty-workbook drop-attribute MODULE.VB_X <writer's arguments>
//     MODULE's source without its line Attribute VB_X
//   faulty-workbook drop-record MODULE.0xID <writer's arguments>
//     the dir stream without MODULE's record 0xID (PROJECT.0xID: a record
//     of the project, before the first module)
//   faulty-workbook free-entry-links - <writer's arguments>
//     the free directory entries with sibling and child 0, not NOSTREAM
//   faulty-workbook storage-start VBA <writer's arguments>
//     the storage VBA with 0xFFFFFFFE as its start sector, not 0
//   faulty-workbook visible-window - <writer's arguments>
//     xl/workbook.xml's workbook view without its visibility attribute
#include "containers.h"
#include "ovba_compression.h"
#include "ovba_decompression.h"
#include "workbook_files.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace office;

std::uint32_t readU32(const std::vector<std::uint8_t> &bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The dir records with MODULE's MODULEOFFSET set to `offset`.
std::vector<std::uint8_t> withOffset(std::vector<std::uint8_t> dir, const std::string &module,
                                     std::uint32_t offset) {
  bool inModule = false;
  for (std::size_t at = 0; at + 6 <= dir.size();) {
    const unsigned id = dir[at] | (dir[at + 1] << 8);
    std::size_t size = readU32(dir, at + 2);
    if (id == 0x0009) {
      size = 6; // PROJECTVERSION: 6 bytes after a size field of 4
    }
    const std::string data(dir.begin() + static_cast<std::ptrdiff_t>(at + 6),
                           dir.begin() + static_cast<std::ptrdiff_t>(at + 6 + size));
    if (id == 0x0019) {
      inModule = data == module;
    } else if (id == 0x0031 && inModule) {
      for (unsigned i = 0; i < 4; ++i) {
        dir[at + 6 + i] = static_cast<std::uint8_t>((offset >> (8 * i)) & 0xFF);
      }
      return dir;
    }
    at += 6 + size;
  }
  throw std::runtime_error("no MODULEOFFSET for the module " + module);
}

// The dir records without the record `id` of `module` ("PROJECT": one of
// the project's, before the first MODULENAME).
std::vector<std::uint8_t> withoutRecord(std::vector<std::uint8_t> dir, const std::string &module,
                                        unsigned wanted) {
  std::string inModule = "PROJECT";
  for (std::size_t at = 0; at + 6 <= dir.size();) {
    const unsigned id = dir[at] | (dir[at + 1] << 8);
    std::size_t size = readU32(dir, at + 2);
    if (id == 0x0009) {
      size = 6;
    }
    if (id == 0x0019) {
      inModule.assign(dir.begin() + static_cast<std::ptrdiff_t>(at + 6),
                      dir.begin() + static_cast<std::ptrdiff_t>(at + 6 + size));
    }
    if (id == wanted && inModule == module) {
      dir.erase(dir.begin() + static_cast<std::ptrdiff_t>(at),
                dir.begin() + static_cast<std::ptrdiff_t>(at + 6 + size));
      return dir;
    }
    at += 6 + size;
  }
  throw std::runtime_error("no record " + std::to_string(wanted) + " of " + module);
}

// Where each directory entry of a compound file starts: the directory's
// sectors through the header's FAT (a file of 512-byte sectors).
std::vector<std::size_t> directoryEntries(const std::vector<std::uint8_t> &file) {
  std::vector<std::uint32_t> fat;
  for (std::uint32_t i = 0; i < readU32(file, 44); ++i) {
    const std::size_t at = 512 + 512 * std::size_t{readU32(file, 76 + 4 * i)};
    for (std::size_t entry = 0; entry < 128; ++entry) {
      fat.push_back(readU32(file, at + 4 * entry));
    }
  }
  std::vector<std::size_t> entries;
  for (std::uint32_t sector = readU32(file, 48); sector < 0xFFFFFFFA; sector = fat.at(sector)) {
    for (std::size_t entry = 0; entry < 4; ++entry) {
      entries.push_back(512 + 512 * std::size_t{sector} + 128 * entry);
    }
  }
  return entries;
}

// Sets `field` of each directory entry of type `type` (0 free, 1 storage)
// to `value`; returns how many it set.
int setDirectoryField(std::vector<std::uint8_t> &file, std::uint8_t type,
                      std::initializer_list<std::size_t> fields, std::uint32_t value) {
  int count = 0;
  for (const std::size_t at : directoryEntries(file)) {
    if (file.at(at + 66) == type) {
      for (const std::size_t field : fields) {
        for (unsigned i = 0; i < 4; ++i) {
          file.at(at + field + i) = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
        }
      }
      ++count;
    }
  }
  return count;
}

bool replaceFirst(std::string &text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    return false;
  }
  text.replace(at, from.size(), to);
  return true;
}

void run(const std::vector<std::string> &arguments) {
  if (arguments.size() < 3) {
    throw std::runtime_error("usage: faulty-workbook FAULT MODULE <writer's arguments>");
  }
  const std::string fault = arguments[0];
  const std::string target = arguments[1];
  const std::size_t dot = target.find('.');
  // MODULE, or MODULE.VB_X / MODULE.0xID: the module and what to take away.
  const std::string module = target.substr(0, dot);
  const std::string item = dot == std::string::npos ? "" : target.substr(dot + 1);
  WorkbookFile file = readWorkbookFile({arguments.begin() + 2, arguments.end()});
  bool changed = false;
  for (VbaModule &source : file.project.modules) {
    if (source.name != module) {
      continue;
    }
    if (fault == "extra-line") {
      changed = replaceFirst(source.source, "Option Explicit\r\n",
                             "Option Explicit\r\n' a line that the file has more\r\n");
    } else if (fault == "other-values") {
      changed = replaceFirst(source.source, "1# / elementIndex", "1# / (elementIndex + 1)");
    } else if (fault == "drop-attribute") {
      const std::string start = "Attribute " + item + " = ";
      const std::size_t at = source.source.find(start);
      if (!item.empty() && at != std::string::npos) {
        source.source.erase(at, source.source.find("\r\n", at) + 2 - at);
        changed = true;
      }
    }
  }
  if (fault == "visible-window") {
    for (Part &part : file.parts) {
      std::string xml(part.bytes.begin(), part.bytes.end());
      if (part.name == "xl/workbook.xml" && replaceFirst(xml, " visibility=\"veryHidden\"", "")) {
        part.bytes.assign(xml.begin(), xml.end());
        changed = true;
      }
    }
  }
  std::vector<Stream> streams = projectStreams(file.project);
  for (Stream &stream : streams) {
    if (fault == "damaged-stream" && stream.path == "VBA/" + module) {
      // The chunk signature 0b011 in the header's bits 12-14 becomes 0b000.
      stream.bytes.at(2) = static_cast<std::uint8_t>(stream.bytes.at(2) & 0x8F);
      changed = true;
    } else if (fault == "module-offset" && stream.path == "VBA/dir") {
      const auto dir = office_tests::ovbaDecompress(stream.bytes);
      if (!dir.error.empty()) {
        throw std::runtime_error("the dir stream does not decompress: " + dir.error);
      }
      stream.bytes = ovbaCompress(withOffset(dir.bytes, module, 7));
      changed = true;
    } else if (fault == "drop-record" && stream.path == "VBA/dir") {
      const auto dir = office_tests::ovbaDecompress(stream.bytes);
      if (!dir.error.empty()) {
        throw std::runtime_error("the dir stream does not decompress: " + dir.error);
      }
      stream.bytes = ovbaCompress(
          withoutRecord(dir.bytes, module, static_cast<unsigned>(std::stoul(item, nullptr, 16))));
      changed = true;
    }
  }
  std::vector<std::uint8_t> project = compoundFile(streams);
  if (fault == "free-entry-links") {
    changed = setDirectoryField(project, 0, {68, 72, 76}, 0) > 0;
  } else if (fault == "storage-start") {
    changed = setDirectoryField(project, 1, {116}, 0xFFFFFFFE) > 0;
  }
  if (!changed) {
    throw std::runtime_error("nothing to damage for " + fault + " " + target);
  }
  std::vector<Part> parts = file.parts;
  parts.push_back({"xl/vbaProject.bin", project});
  writePackage(file.out.string(), parts, file.time);
}

} // namespace

int main(int argc, char **argv) {
  try {
    run({argv + 1, argv + argc});
    return 0;
  } catch (const std::exception &e) {
    std::cerr << "faulty-workbook: " << e.what() << "\n";
    return 1;
  }
}
