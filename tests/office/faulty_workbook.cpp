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
  const std::string module = arguments[1];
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
    }
  }
  if (!changed) {
    throw std::runtime_error("nothing to damage for " + fault + " " + module);
  }
  writeWorkbookFile(file, streams);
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
