#include "ovba_compression.h"

#include <algorithm>
#include <cstddef>

namespace office {
namespace {

constexpr std::size_t chunkInput = 4096;
// The largest compressed chunk, its two header bytes included.
constexpr std::size_t chunkOutput = 4098;

// How many of a copy token's 16 bits hold the offset, at `position` bytes
// into its chunk: as few as reach back to the chunk's start, at least 4.
unsigned offsetBits(std::size_t position) {
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < position) {
    ++bits;
  }
  return bits;
}

struct Match {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The longest earlier run in the chunk that repeats at `current` (the
// nearest of equal ones), if at least 3 bytes long.
Match longestMatch(std::span<const std::uint8_t> input, std::size_t chunkStart,
                   std::size_t chunkEnd, std::size_t current) {
  std::size_t bestLength = 0;
  std::size_t bestCandidate = 0;
  for (std::size_t candidate = current; candidate-- > chunkStart;) {
    std::size_t length = 0;
    while (current + length < chunkEnd && input[current + length] == input[candidate + length]) {
      ++length;
    }
    if (length > bestLength) {
      bestLength = length;
      bestCandidate = candidate;
    }
  }
  if (bestLength < 3) {
    return {};
  }
  const std::size_t maximumLength = (0xFFFFu >> offsetBits(current - chunkStart)) + 3;
  return {current - bestCandidate, std::min(bestLength, maximumLength)};
}

// Appends the chunk of input[chunkStart, chunkEnd) to out.
void compressChunk(std::span<const std::uint8_t> input, std::size_t chunkStart,
                   std::size_t chunkEnd, std::vector<std::uint8_t> &out) {
  const std::size_t headerAt = out.size();
  out.resize(out.size() + 2);
  const std::size_t outputEnd = headerAt + chunkOutput;
  std::size_t current = chunkStart;
  while (current < chunkEnd && out.size() < outputEnd) {
    const std::size_t flagAt = out.size();
    out.push_back(0);
    std::uint8_t flags = 0;
    for (unsigned token = 0; token < 8 && current < chunkEnd && out.size() < outputEnd; ++token) {
      const Match match = longestMatch(input, chunkStart, chunkEnd, current);
      if (match.offset != 0) {
        if (out.size() + 1 >= outputEnd) {
          out.resize(outputEnd + 1); // does not fit: stored raw below
          break;
        }
        const unsigned bits = offsetBits(current - chunkStart);
        const auto copyToken =
            static_cast<std::uint16_t>(((match.offset - 1) << (16 - bits)) | (match.length - 3));
        out.push_back(static_cast<std::uint8_t>(copyToken & 0xFF));
        out.push_back(static_cast<std::uint8_t>(copyToken >> 8));
        flags = static_cast<std::uint8_t>(flags | (1u << token));
        current += match.length;
      } else {
        out.push_back(input[current]);
        ++current;
      }
    }
    out[flagAt] = flags;
  }
  bool compressed = current >= chunkEnd && out.size() <= outputEnd;
  if (!compressed) {
    out.resize(headerAt + 2);
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(chunkStart),
               input.begin() + static_cast<std::ptrdiff_t>(chunkEnd));
    out.resize(headerAt + 2 + chunkInput, 0);
  }
  // Size less 3 in bits 0-11, the signature 0b011 in bits 12-14, the flag.
  const std::size_t size = out.size() - headerAt;
  const auto header =
      static_cast<std::uint16_t>((size - 3) | 0x3000u | (compressed ? 0x8000u : 0u));
  out[headerAt] = static_cast<std::uint8_t>(header & 0xFF);
  out[headerAt + 1] = static_cast<std::uint8_t>(header >> 8);
}

} // namespace

std::vector<std::uint8_t> ovbaCompress(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out{0x01};
  for (std::size_t start = 0; start < input.size(); start += chunkInput) {
    compressChunk(input, start, std::min(start + chunkInput, input.size()), out);
  }
  return out;
}

} // namespace office
