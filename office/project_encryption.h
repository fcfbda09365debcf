// The obfuscation of the PROJECT stream's CMG, DPB and GC values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace office {

// `data` obfuscated for the project `projectId` ("{...}") with `seed`, as
// upper-case hexadecimal digits. The ignored bytes are zeros, so the same
// input gives the same text.
std::string encryptedHex(const std::string &projectId, const std::vector<std::uint8_t> &data,
                         std::uint8_t seed);

} // namespace office
