// A plain reader of compressed VBA containers, for the tests: kept apart
// from the writer so that each judges the other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace office_tests {

struct Decompressed {
  std::vector<std::uint8_t> bytes;
  std::string error; // empty when the container is well formed
};

Decompressed ovbaDecompress(std::span<const std::uint8_t> container);

} // namespace office_tests
