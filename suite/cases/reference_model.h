// What the four operations must return, worked out plainly and apart from
// the library's own code, for the table program, the fuzz target and the
// conformance suite to check the library against. The sum is a plain loop
// and the 32-bit result comes from the compiler's truncating conversion,
// where the library works the result out from the double's bits with
// integer arithmetic. Every value is worked out in fp::kReference, whatever
// the calling thread's settings are.
#pragma once

#include "fp_settings.h"

#include <cmath>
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
inline double reciprocal(int32_t k) {
  const fp::ReferenceArithmetic reference;
  return 1.0 / static_cast<double>(k);
}

// 1/1 .. 1/n; empty for n < 1.
inline std::vector<double> reciprocals(int32_t n) {
  const fp::ReferenceArithmetic reference;
  std::vector<double> values;
  for (int32_t k = 1; k <= n; ++k) {
    values.push_back(1.0 / static_cast<double>(k));
  }
  return values;
}

// The first `count` elements added one by one from index 0, each addition
// rounded to double precision.
inline double indexOrderSum(const double *elements, int32_t count) {
  const fp::ReferenceArithmetic reference;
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

// The signed 32-bit result of a sum: truncated toward zero to a signed
// 64-bit integer by the compiler's own conversion, and the low 32 bits of
// that read as signed. The conversion is defined only below 2^63 in
// magnitude; NaN (which fails every comparison), the infinities and any
// magnitude of 2^63 or more give 0.
inline int32_t result32(double total) {
  const fp::ReferenceArithmetic reference;
  if (!(std::fabs(total) < 9223372036854775808.0)) {
    return 0;
  }
  const auto truncated = static_cast<int64_t>(total);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(truncated)));
}

// What receiveVBA returns for `count` elements of `source`, and what
// trigger_readVBA returns for a buffer of `count` elements left so.
inline int32_t receivedResult(const double *source, int32_t count) {
  return result32(indexOrderSum(source, countTaken(count)));
}

} // namespace reference
