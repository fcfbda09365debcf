// The source compression against the worked examples published with the
// format's documentation, and round trips through a reader of its own.
#include "ovba_compression.h"
#include "ovba_decompression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

struct WorkedExample {
  const char *name;
  std::string text;
  Bytes compressed;
};

// The published examples, bytes as printed there.
const WorkedExample workedExamples[] = {
    {"no compression",
     "abcdefghijklmnopqrstuv.",
     {0x01, 0x19, 0xB0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x69, 0x6A,
      0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x00, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x2E}},
    {"normal",
     "#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa",
     {0x01, 0x2F, 0xB0, 0x00, 0x23, 0x61, 0x61, 0x61, 0x62, 0x63, 0x64, 0x65, 0x82,
      0x66, 0x00, 0x70, 0x61, 0x67, 0x68, 0x69, 0x6A, 0x01, 0x38, 0x08, 0x61, 0x6B,
      0x6C, 0x00, 0x20, 0x6D, 0x6E, 0x6F, 0x70, 0x06, 0x71, 0x02, 0x70, 0x04, 0x00,
      0x72, 0x73, 0x74, 0x75, 0x76, 0x10, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x2C}},
    {"maximum", std::string(73, 'a'), {0x01, 0x03, 0xB0, 0x02, 0x61, 0x45, 0x00}},
};

TEST(OvbaCompression, WorkedExamplesCompressToThePublishedBytes) {
  for (const WorkedExample &example : workedExamples) {
    SCOPED_TRACE(example.name);
    EXPECT_EQ(office::ovbaCompress(bytesOf(example.text)), example.compressed);
    const auto back = office_tests::ovbaDecompress(example.compressed);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.bytes, bytesOf(example.text));
  }
}

Bytes randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (auto &byte : bytes) {
    byte = static_cast<std::uint8_t>(generator() & 0xFF);
  }
  return bytes;
}

// Lines of text much like a module's, `count` bytes of them.
Bytes textLike(std::size_t count) {
  std::string text;
  for (int line = 0; text.size() < count; ++line) {
    text += "    total = total + values(" + std::to_string(line) + ") ' line " +
            std::to_string(line * 7 % 13) + "\r\n";
  }
  text.resize(count);
  return bytesOf(text);
}

struct RoundTrip {
  const char *name;
  Bytes input;
};

std::vector<RoundTrip> roundTrips() {
  Bytes everyValue(256);
  for (unsigned i = 0; i < 256; ++i) {
    everyValue[i] = static_cast<std::uint8_t>(i);
  }
  Bytes everyValueTwice = everyValue;
  everyValueTwice.insert(everyValueTwice.end(), everyValue.rbegin(), everyValue.rend());
  Bytes runs;
  for (unsigned i = 0; i < 20; ++i) {
    runs.insert(runs.end(), 997 + i * 31, static_cast<std::uint8_t>(i * 13));
  }
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"3 bytes that repeat", bytesOf("abcabcabcabc")},
      {"4096 bytes of text", textLike(4096)},
      {"4097 bytes of text", textLike(4097)},
      {"4095 bytes of text", textLike(4095)},
      {"a run of 10000", Bytes(10000, 'a')},
      {"a run over 3 chunks with an odd end", Bytes(3 * 4096 + 5, 0)},
      {"runs of many lengths", runs},
      {"every byte value", everyValue},
      {"every byte value, then backwards", everyValueTwice},
      {"random 4096 bytes: one raw chunk", randomBytes(4096, 1)},
      {"random 3 chunks", randomBytes(3 * 4096, 2)},
      {"random 3000 bytes then text",
       [] {
         Bytes b = randomBytes(3000, 3);
         const Bytes t = textLike(9000);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }()},
  };
}

TEST(OvbaCompression, RoundTripsThroughAPlainReader) {
  for (const RoundTrip &trip : roundTrips()) {
    SCOPED_TRACE(trip.name);
    const Bytes compressed = office::ovbaCompress(trip.input);
    const auto back = office_tests::ovbaDecompress(compressed);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.bytes, trip.input);
  }
}

TEST(OvbaCompression, EmptyInputIsTheSignatureAlone) {
  EXPECT_EQ(office::ovbaCompress({}), Bytes{0x01});
}

// Every chunk: a header with the signature 0b011, at most 4098 bytes, and
// raw (flag 0, 4096 bytes) only where compression would not fit.
TEST(OvbaCompression, ChunksKeepTheirBounds) {
  struct Case {
    const char *name;
    Bytes input;
    std::vector<bool> compressedChunks;
  };
  const Case cases[] = {
      {"text", textLike(3 * 4096), {true, true, true}},
      {"random then a run",
       [] {
         Bytes b = randomBytes(4096, 4);
         b.insert(b.end(), 4096, 'z');
         return b;
       }(),
       {false, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = office::ovbaCompress(c.input);
    std::vector<bool> flags;
    for (std::size_t at = 1; at + 2 <= out.size();) {
      const unsigned header = out[at] | (out[at + 1] << 8);
      const std::size_t size = (header & 0x0FFF) + 3;
      EXPECT_EQ((header >> 12) & 7, 3u);
      EXPECT_LE(size, 4098u);
      const bool compressed = (header & 0x8000) != 0;
      if (!compressed) {
        EXPECT_EQ(size, 4098u);
      }
      flags.push_back(compressed);
      at += size;
    }
    EXPECT_EQ(flags, c.compressedChunks);
  }
}

// An incompressible last chunk too long to compress is stored raw, and a
// raw chunk always holds 4096 bytes: the reader gets zeros after the input.
TEST(OvbaCompression, ALongIncompressibleLastChunkIsPaddedWithZeros) {
  const Bytes input = randomBytes(4000, 5);
  const auto back = office_tests::ovbaDecompress(office::ovbaCompress(input));
  EXPECT_EQ(back.error, "");
  Bytes expected = input;
  expected.resize(4096, 0);
  EXPECT_EQ(back.bytes, expected);
}

TEST(OvbaCompression, TheModulesRoundTrip) {
  int seen = 0;
  for (const auto &entry : std::filesystem::directory_iterator(DBLBRIDGE_VBA_MODULES)) {
    const auto extension = entry.path().extension();
    if (extension != ".bas" && extension != ".cls") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(source.size(), 500u);
    const Bytes compressed = office::ovbaCompress(source);
    EXPECT_LT(compressed.size(), source.size());
    const auto back = office_tests::ovbaDecompress(compressed);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.bytes, source);
    // Source text never needs a chunk stored raw; the files hold none, so
    // no reader's handling of raw chunks is ever put to the test.
    for (std::size_t at = 1; at + 2 <= compressed.size();) {
      const unsigned header = compressed[at] | (compressed[at + 1] << 8);
      EXPECT_NE(header & 0x8000, 0u) << "raw chunk at byte " << at;
      at += (header & 0x0FFF) + 3;
    }
    ++seen;
  }
  EXPECT_GE(seen, 5);
}

// The reader refuses what is not a well-formed container: the tests above
// would pass with a reader that took anything.
TEST(OvbaDecompression, RefusesMalformedContainers) {
  const Bytes good = office::ovbaCompress(bytesOf("#aaabcdefaaaaghijaaaaaklaaamnopq"));
  struct Case {
    const char *name;
    Bytes container;
    const char *error;
  };
  Bytes noSignature = good;
  noSignature[0] = 0x02;
  Bytes badHeader = good;
  badHeader[2] = static_cast<std::uint8_t>(badHeader[2] & 0x8F);
  Bytes cut(good.begin(), good.end() - 3);
  Bytes backwards = {0x01, 0x02, 0xB0, 0x01, 0x00, 0x00};
  const Case cases[] = {
      {"no signature", noSignature, "no signature byte 0x01"},
      {"chunk signature", badHeader, "a chunk header without the signature 0b011"},
      {"cut short", cut, "a chunk longer than the container"},
      {"copy before the chunk", backwards, "a copy token that reaches before its chunk"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(office_tests::ovbaDecompress(c.container).error, c.error);
  }
}

} // namespace
