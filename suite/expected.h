// What the operations must give, from the one reference model
// (reference_model.h), always in round-to-nearest with every exception
// masked and no flush-to-zero, whatever the checker's thread has set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// 1/1 .. 1/n, each the correctly rounded quotient.
std::vector<double> reciprocals(int32_t n);
// 1/k alone, correctly rounded.
double reciprocal(int32_t k);

// The signed 32-bit result of a sum: the sum truncated toward zero, its low
// 32 bits read as two's complement; 0 for NaN, the infinities and
// magnitudes of 2^63 or more.
int32_t truncated32(double total);
// The signed 32-bit result of the index-order sum of `values`.
int32_t expectedSum(const std::vector<double> &values);

// An array whose index-order sum the checker knows.
struct SumCase {
  std::string label;
  std::vector<double> values;
  int32_t expected;
};

// Sums that change with the rounding mode, sums through NaN, the
// infinities, an overflowing pair and subnormals, and 32-bit results at
// their edges.
const std::vector<SumCase> &sumCases();

// Sums of 8 to 1001 elements whose truncated result in index order differs
// from that of every other order of adding: 2, 4 or 8 accumulators,
// pairwise halves, compensated (Kahan) sums, reversed. Each holds 2^53,
// which absorbs a 1 added to it in index order, and -2^53 further on.
const std::vector<SumCase> &orderCases();

// Sums inside the 32-bit range with a fraction, whose truncation toward
// zero differs from flooring, ceiling or rounding to nearest.
const std::vector<SumCase> &fractionCases();

} // namespace check
