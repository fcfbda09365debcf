#include "project_encryption.h"

namespace office {

std::string encryptedHex(const std::string &projectId, const std::vector<std::uint8_t> &data,
                         std::uint8_t seed) {
  std::vector<std::uint8_t> out;
  constexpr std::uint8_t version = 2;
  std::uint8_t projectKey = 0;
  for (const char ch : projectId) {
    const auto c = static_cast<unsigned char>(ch);
    projectKey = static_cast<std::uint8_t>(projectKey + c);
  }
  out.push_back(seed);
  out.push_back(static_cast<std::uint8_t>(seed ^ version));
  out.push_back(static_cast<std::uint8_t>(seed ^ projectKey));
  std::uint8_t plainLast = projectKey;
  std::uint8_t encryptedLast = out[2];
  std::uint8_t encryptedBefore = out[1];
  auto put = [&](std::uint8_t plain) {
    const auto encrypted = static_cast<std::uint8_t>(plain ^ (encryptedBefore + plainLast));
    out.push_back(encrypted);
    encryptedBefore = encryptedLast;
    encryptedLast = encrypted;
    plainLast = plain;
  };
  const unsigned ignoredLength = (seed & 6u) / 2;
  for (unsigned i = 0; i < ignoredLength; ++i) {
    put(0);
  }
  const auto length = static_cast<std::uint32_t>(data.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    put(static_cast<std::uint8_t>((length >> shift) & 0xFF));
  }
  for (std::uint8_t byte : data) {
    put(byte);
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::uint8_t byte : out) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

} // namespace office
