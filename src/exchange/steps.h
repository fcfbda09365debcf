// The steps that every exchange operation is made of. They are defined here,
// inline, so that each operation compiles to its own straight run of work:
// a call of nothing costs no more than the heap calls it is made of.
#pragma once

#include <cstdint>

namespace dblbridge {

// Length of the table of reciprocals that deliverVBA hands out.
inline constexpr int32_t kReciprocalTableLength = 1000;

// A count that is negative is taken as 0.
constexpr int32_t nonNegative(int32_t count) { return count < 0 ? 0 : count; }

// Index-order sum of the first `length` elements, each addition rounded to
// double precision; 0.0 (and nothing read) for a length of 0 or less.
inline double sumDoubles(const double *elements, int32_t length) {
  double total = 0.0;
  for (int32_t i = 0; i < length; ++i) {
    total += elements[i];
  }
  return total;
}

// Writes 1.0 / k into element k - 1 for k = 1 .. upto; nothing when upto < 1.
inline void fillReciprocals(double *block, int32_t upto) {
  // Counting by index keeps the loop defined up to INT32_MAX; i + 1 is exact.
  for (int32_t i = 0; i < upto; ++i) {
    block[i] = 1.0 / (static_cast<double>(i) + 1.0);
  }
}

// Truncates toward zero to 64 bits and keeps the low 32 bits as a signed
// value; NaN, the infinities and magnitudes of 2^63 or more give 0.
inline int32_t toResult32(double total) {
  // The negated test also catches NaN. Below 2^63 in magnitude the
  // truncated value fits in int64_t, so the conversion is defined.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!(total < kTwoTo63 && total > -kTwoTo63)) {
    return 0;
  }
  const auto truncated = static_cast<int64_t>(total);
  // Unsigned narrowing keeps the low 32 bits; reading them as signed is
  // modulo 2^32 from C++20 on.
  return static_cast<int32_t>(static_cast<uint32_t>(truncated));
}

} // namespace dblbridge
