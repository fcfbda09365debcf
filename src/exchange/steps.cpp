#include "steps.h"

namespace dblbridge {

double sumDoubles(const double *elements, int32_t length) {
  double total = 0.0;
  for (int32_t i = 0; i < length; ++i) {
    total += elements[i];
  }
  return total;
}

void fillReciprocals(double *block, int32_t upto) {
  for (int32_t k = 1; k <= upto; ++k) {
    block[k - 1] = 1.0 / static_cast<double>(k);
  }
}

int32_t toResult32(double total) {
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
