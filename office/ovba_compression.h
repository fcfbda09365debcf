// The run-length compression that VBA projects use for their source text
// and their dir stream: a signature byte, then chunks of up to 4096 bytes
// of input, each compressed or, when that would not fit, stored raw.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace office {

// The compressed container of `input`. A chunk that does not shrink below
// 4098 bytes is stored raw: 4096 bytes, the last chunk padded with zeros
// (so only an incompressible last chunk of more than about 3600 bytes
// decompresses to more than the input).
std::vector<std::uint8_t> ovbaCompress(std::span<const std::uint8_t> input);

} // namespace office
