#include "table_cases.h"

#include "reference_model.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>

namespace table {
namespace {

// splitmix64: a fixed sequence of 64-bit words from a seed, the same
// everywhere (the standard distributions are not).
class Words {
public:
  explicit Words(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

  // A whole number in [0, bound).
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

  // A double in [0, 1) with 53 random bits: exact, no rounding involved.
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

  bool coin() { return (next() & 1) != 0; }

private:
  uint64_t state_;
};

constexpr uint64_t kSeed = 0x64626c6272696467; // "dblbridg"

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kFractionBits = (uint64_t{1} << 52) - 1;

// The arrays are made as bit patterns and turn into doubles only by copying
// memory: a 32-bit x86 build returns doubles from functions on the x87
// stack, which makes a signalling NaN quiet, and the table must hold the
// same bits in every build.
using Bits = std::vector<uint64_t>;

std::vector<double> doubles(const Bits &bits) {
  std::vector<double> values(bits.size());
  if (!bits.empty()) {
    std::memcpy(values.data(), bits.data(), bits.size() * sizeof(double));
  }
  return values;
}

uint64_t bitsOf(double value) { return reference::bitsOf(value); }

// The neighbours of a positive finite double, by its bits.
uint64_t below(double x) { return bitsOf(x) - 1; }
uint64_t above(double x) { return bitsOf(x) + 1; }

// The values at which a sum or its 32-bit result changes behaviour; each
// goes into the table with both signs.
Bits edgeValues() {
  return {bitsOf(kNaN),
          0x7ff0000000000001, // a signalling NaN
          0x7ff8deadbeef0001, // a quiet NaN with a payload
          bitsOf(kInf),
          bitsOf(0.0),
          bitsOf(std::numeric_limits<double>::denorm_min()),
          0x000fffffffffffff, // the largest subnormal
          bitsOf(std::numeric_limits<double>::min()),
          bitsOf(0.5),
          below(1.0),
          bitsOf(1.0),
          bitsOf(1.5),
          bitsOf(kTwo31 - 1),
          bitsOf(kTwo31 - 0.5),
          below(kTwo31),
          bitsOf(kTwo31),
          bitsOf(kTwo31 + 0.5),
          bitsOf(kTwo31 + 1),
          bitsOf(kTwo32 - 1),
          bitsOf(kTwo32 - 0.5),
          bitsOf(kTwo32),
          bitsOf(kTwo32 + 1),
          bitsOf(kTwo32 + 2.5),
          bitsOf(kTwo53),
          bitsOf(kTwo53 + 2),
          bitsOf(1e18),
          below(kTwo63),
          bitsOf(kTwo63),
          above(kTwo63),
          bitsOf(1e19),
          bitsOf(1e300),
          bitsOf(1e308),
          bitsOf(kMax)};
}

// One element of a random mixture: of any kind, or when `bounded` only of
// the kinds below 2^41 in magnitude, so that even 2500 of them add up to a
// finite sum below 2^63, of which the 32-bit result keeps bits. Each draw
// from `words` is a statement of its own: the order in which operands are
// evaluated is not fixed.
uint64_t mixtureElement(Words &words, const Bits &edges, uint64_t previous, bool bounded) {
  const uint64_t sign = words.coin() ? kSignBit : 0;
  const uint32_t kind = bounded ? 2 + words.below(5) : words.below(8);
  switch (kind) {
  case 0: // any bit pattern
    return words.next();
  case 1: // an edge value
    return edges[words.below(static_cast<uint32_t>(edges.size()))] ^ sign;
  case 2: { // within a few steps of 2^31, 2^32 or 2^63; a step at 2^63 is
            // the spacing of the doubles just below it
    const double bases[] = {kTwo31, kTwo32, kTwo63};
    const uint32_t which = words.below(bounded ? 2 : 3);
    const double steps = static_cast<double>(words.below(9)) - 4.0;
    const double fraction = words.unit();
    const double step = which == 2 ? 1024.0 : 1.0;
    return bitsOf(bases[which] + (steps + fraction) * step) ^ sign;
  }
  case 3: { // a small number with a fraction
    const double whole = static_cast<double>(words.below(2000));
    const double fraction = words.unit();
    return bitsOf(whole + fraction) ^ sign;
  }
  case 4: { // a normal magnitude: from 2^-2 to 2^41 when bounded; otherwise
            // half of them from 2^-1000 to 2^1020 and half from 2^-2 to 2^66,
            // where truncation and the wrap happen
    const bool wide = !bounded && words.coin();
    const uint32_t exponents = bounded ? 43 : 68;
    const uint64_t exponent =
        wide ? 1023 - 1000 + words.below(2020) : 1023 - 2 + words.below(exponents);
    return (exponent << 52) | (words.next() & kFractionBits) | sign;
  }
  case 5: // a subnormal
    return (words.next() & kFractionBits) | sign;
  case 6: // cancels the element before it
    return previous ^ kSignBit;
  default: // near 1e308, where two of them overflow
    return bitsOf(1e308 * (1.0 + words.unit())) ^ sign;
  }
}

// A count for deliverVBA and trigger_writeVBA: negative, 0, the array's
// length, anything up to it, or past the 1000 that deliverVBA writes. The
// callers size their arrays to fit.
int32_t countFor(Words &words, int32_t length) {
  switch (words.below(8)) {
  case 0:
    return kMin32;
  case 1:
    return -1 - static_cast<int32_t>(words.below(1u << 30));
  case 2:
    return 0;
  case 3:
    return 1000 + static_cast<int32_t>(words.below(4000));
  case 4:
    return static_cast<int32_t>(words.below(static_cast<uint32_t>(length) + 1));
  default:
    return length;
  }
}

int32_t lengthOf(const std::vector<double> &values) { return static_cast<int32_t>(values.size()); }

} // namespace

std::vector<Case> makeCases() {
  // Values drawn in the same arithmetic whatever the program's settings.
  const fp::ReferenceArithmetic reference;
  std::vector<Case> cases;
  Words words(kSeed);
  const Bits edges = edgeValues();
  // Finite values and quiet NaNs may be written as doubles.
  auto add = [&cases](const char *kind, std::vector<double> values) {
    const int32_t count = lengthOf(values);
    cases.push_back({kind, std::move(values), count});
  };

  add("empty", {});
  for (const uint64_t edge : edges) {
    add("edge", doubles({edge}));
    add("edge", doubles({edge ^ kSignBit}));
  }
  // Overflow to infinity and infinities that meet.
  add("overflow", {1e308, 1e308});
  add("overflow", {-1e308, -1e308, 1e308});
  add("overflow", {kMax, kMax, -kMax, -kMax});
  add("infinities", {kInf, -kInf});
  add("infinities", {-kInf, 5.0, kInf});
  add("nan then finite", {kNaN, 1.0, 2.0});
  add("reciprocals", reference::reciprocals(1000));
  // Many subnormals still add up to less than 1.
  add("subnormals", std::vector<double>(1200, std::numeric_limits<double>::denorm_min()));

  // Long runs of cancellation: a large value, small ones lost against it,
  // then the large value taken away again.
  for (const double big : {1e16, kTwo53, kTwo63, 1e300, 1e308}) {
    for (const int32_t run : {1, 10, 999, 1500}) {
      std::vector<double> values{big};
      for (int32_t i = 0; i < run; ++i) {
        const double fraction = words.unit();
        values.push_back(fraction + static_cast<double>(words.below(3)));
      }
      values.push_back(-big);
      values.push_back(words.coin() ? 7.75 : -7.75);
      add("cancellation", std::move(values));
    }
  }
  // Pairs that cancel exactly, with a remainder among them.
  for (int32_t round = 0; round < 12; ++round) {
    const int32_t pairs = 1 + static_cast<int32_t>(words.below(800));
    Bits bits;
    for (int32_t i = 0; i < pairs; ++i) {
      const uint64_t v = mixtureElement(words, edges, 0, round % 2 == 0);
      bits.push_back(v);
      bits.push_back(v ^ kSignBit);
    }
    const double remainder = static_cast<double>(words.below(1u << 31)) - kTwo31 / 2;
    const auto at =
        static_cast<std::ptrdiff_t>(words.below(static_cast<uint32_t>(bits.size()) + 1));
    bits.insert(bits.begin() + at, bitsOf(remainder));
    add("cancelling pairs", doubles(bits));
  }

  // Random mixtures of all of the above, and bounded ones (with every kind
  // of element, most long arrays sum to infinity, NaN or past 2^63), with
  // counts of every sort.
  const int32_t lengths[] = {1, 8, 64, 999, 1000, 1001, 2500};
  for (int32_t round = 0; round < 400; ++round) {
    const int32_t bound = lengths[words.below(static_cast<uint32_t>(std::size(lengths)))];
    const auto length = static_cast<int32_t>(words.below(static_cast<uint32_t>(bound) + 1));
    const bool bounded = words.coin();
    Bits bits;
    for (int32_t i = 0; i < length; ++i) {
      bits.push_back(mixtureElement(words, edges, bits.empty() ? 0 : bits.back(), bounded));
    }
    const int32_t count = countFor(words, length);
    cases.push_back({bounded ? "bounded mixture" : "mixture", doubles(bits), count});
  }
  return cases;
}

} // namespace table
