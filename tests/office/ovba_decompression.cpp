#include "ovba_decompression.h"

#include <cstddef>

namespace office_tests {

Decompressed ovbaDecompress(std::span<const std::uint8_t> container) {
  Decompressed result;
  if (container.empty() || container[0] != 0x01) {
    result.error = "no signature byte 0x01";
    return result;
  }
  std::size_t at = 1;
  while (at < container.size()) {
    if (at + 2 > container.size()) {
      result.error = "a chunk header cut short";
      return result;
    }
    const unsigned header = container[at] | (container[at + 1] << 8);
    if (((header >> 12) & 7) != 3) {
      result.error = "a chunk header without the signature 0b011";
      return result;
    }
    const std::size_t chunkEnd = at + (header & 0x0FFF) + 3;
    if (chunkEnd > container.size()) {
      result.error = "a chunk longer than the container";
      return result;
    }
    at += 2;
    const std::size_t chunkStart = result.bytes.size();
    if ((header & 0x8000) == 0) {
      if (chunkEnd - at != 4096) {
        result.error = "a raw chunk not of 4096 bytes";
        return result;
      }
      result.bytes.insert(result.bytes.end(), container.begin() + static_cast<std::ptrdiff_t>(at),
                          container.begin() + static_cast<std::ptrdiff_t>(chunkEnd));
      at = chunkEnd;
      continue;
    }
    while (at < chunkEnd) {
      const std::uint8_t flags = container[at++];
      for (unsigned token = 0; token < 8 && at < chunkEnd; ++token) {
        if ((flags & (1u << token)) == 0) {
          result.bytes.push_back(container[at++]);
          continue;
        }
        if (at + 2 > chunkEnd) {
          result.error = "a copy token cut short";
          return result;
        }
        const unsigned copyToken = container[at] | (container[at + 1] << 8);
        at += 2;
        const std::size_t position = result.bytes.size() - chunkStart;
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < position) {
          ++bits;
        }
        const std::size_t offset = (copyToken >> (16 - bits)) + 1;
        const std::size_t length = (copyToken & (0xFFFFu >> bits)) + 3;
        if (offset > position) {
          result.error = "a copy token that reaches before its chunk";
          return result;
        }
        for (std::size_t i = 0; i < length; ++i) {
          result.bytes.push_back(result.bytes[result.bytes.size() - offset]);
        }
      }
    }
    if (result.bytes.size() - chunkStart > 4096) {
      result.error = "a chunk that decompresses to more than 4096 bytes";
      return result;
    }
  }
  return result;
}

} // namespace office_tests
