// The steps that every exchange operation is made of.
#pragma once

#include <cstdint>

namespace dblbridge {

// Length of the table of reciprocals that deliverVBA hands out.
inline constexpr int32_t kReciprocalTableLength = 1000;

// Index-order sum of the first `length` elements, each addition rounded to
// double precision; 0.0 (and nothing read) for a length of 0 or less.
double sumDoubles(const double *elements, int32_t length);

// Writes 1.0 / k into element k - 1 for k = 1 .. upto; nothing when upto < 1.
void fillReciprocals(double *block, int32_t upto);

// Truncates toward zero to 64 bits and keeps the low 32 bits as a signed
// value; NaN, the infinities and magnitudes of 2^63 or more give 0.
int32_t toResult32(double total);

// A count that is negative is taken as 0.
constexpr int32_t nonNegative(int32_t count) { return count < 0 ? 0 : count; }

} // namespace dblbridge
