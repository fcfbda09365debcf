// The two containers, both written with libgsf: the compound file that
// holds a VBA project and the zip of an Office Open XML package.
#pragma once

#include "vba_project.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace office {

// The compound file with the streams, "VBA/x" in the storage VBA; free
// directory entries and the storage's start sector as the format asks.
std::vector<std::uint8_t> compoundFile(const std::vector<Stream> &streams);

struct Part {
  std::string name; // "xl/workbook.xml"
  std::vector<std::uint8_t> bytes;
};

// Writes the package's parts, in the order given, deflated, each with the
// time `modified`, to `path`. Throws on failure.
void writePackage(const std::string &path, const std::vector<Part> &parts, std::time_t modified);

} // namespace office
