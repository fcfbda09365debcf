// What the four operations must return, worked out plainly and apart from
// the library's own code, for the table program and the fuzz target to
// check the library against. The 32-bit result is taken from the bits of
// the double with integer arithmetic only, where the library converts with
// the compiler's floating-point to integer conversions.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace reference {

// Most elements that deliverVBA writes.
inline constexpr int32_t kDeliverLimit = 1000;

// A count as the operations take it: a negative one is 0.
constexpr int32_t countTaken(int32_t count) { return count < 0 ? 0 : count; }

// How many elements deliverVBA writes for a limit.
constexpr int32_t deliveredCount(int32_t limit) {
  const int32_t taken = countTaken(limit);
  return taken < kDeliverLimit ? taken : kDeliverLimit;
}

// 1/k in double precision.
inline double reciprocal(int32_t k) { return 1.0 / static_cast<double>(k); }

// 1/1 .. 1/n; empty for n < 1.
inline std::vector<double> reciprocals(int32_t n) {
  std::vector<double> values;
  for (int32_t k = 1; k <= n; ++k) {
    values.push_back(reciprocal(k));
  }
  return values;
}

// The first `count` elements added one by one from index 0, each addition
// rounded to double precision.
inline double indexOrderSum(const double *elements, int32_t count) {
  double total = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    total = total + elements[i];
  }
  return total;
}

inline uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline double fromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The signed 32-bit result of a sum: the integer part (truncated toward
// zero) modulo 2^32, read as signed; 0 for NaN, the infinities and any
// magnitude of 2^63 or more.
inline int32_t result32(double total) {
  const uint64_t bits = bitsOf(total);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int32_t>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // 0x7ff holds NaN and the infinities; a biased exponent of 1023 + 63 or
  // more is a magnitude of at least 2^63.
  if (biased == 0x7ff || biased >= 1023 + 63) {
    return 0;
  }
  // Below 1 in magnitude (zeros and subnormals included) the integer part
  // is 0.
  if (biased < 1023) {
    return 0;
  }
  // |total| = significand * 2^(biased - 1075), with the leading 1 restored.
  const uint64_t significand = fraction | (uint64_t{1} << 52);
  const int32_t shift = biased - 1075;
  // Below 2^63 the integer part fits in 63 bits: a left shift is at most 10.
  const uint64_t magnitude =
      shift >= 0 ? significand << shift : significand >> static_cast<uint32_t>(-shift);
  // Only the low 32 bits matter; negation modulo 2^32 in unsigned arithmetic.
  uint32_t low = static_cast<uint32_t>(magnitude & 0xffffffffu);
  if (negative) {
    low = ~low + 1u;
  }
  // The value with those 32 bits as two's complement.
  return low < 0x80000000u ? static_cast<int32_t>(low)
                           : static_cast<int32_t>(static_cast<int64_t>(low) - (int64_t{1} << 32));
}

// What receiveVBA returns for `count` elements of `source`, and what
// trigger_readVBA returns for a buffer of `count` elements left so.
inline int32_t receivedResult(const double *source, int32_t count) {
  return result32(indexOrderSum(source, countTaken(count)));
}

} // namespace reference
