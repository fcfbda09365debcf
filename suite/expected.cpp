#include "expected.h"

#include "fp_settings.h"
#include "reference_model.h"

#include <cmath>
#include <limits>

namespace check {

namespace {

std::vector<SumCase> makeSumCases() {
  const fp::ReferenceArithmetic reference;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  const double two53 = std::ldexp(1.0, 53);
  std::vector<SumCase> cases = {
      {"the 1000 reciprocals", reciprocals(1000), 0},
      {"{1e16, 1, -1e16}", {1e16, 1.0, -1e16}, 0},
      {"{1e16, -1e16, 1}", {1e16, -1e16, 1.0}, 0},
      {"{2^53, 1}", {two53, 1.0}, 0},
      {"{2^53+2, 1}", {two53 + 2.0, 1.0}, 0},
      {"{2^53, -0.75}", {two53, -0.75}, 0},
      {"{NaN, 1}", {kNaN, 1.0}, 0},
      {"{+inf, 1}", {kInf, 1.0}, 0},
      {"{-inf, 2.5}", {-kInf, 2.5}, 0},
      {"{+inf, -inf}", {kInf, -kInf}, 0},
      {"{1e308, 1e308}", {1e308, 1e308}, 0},
      {"{-1e308, -1e308}", {-1e308, -1e308}, 0},
      {"{the smallest subnormal, twice}", {kTiny, kTiny}, 0},
      {"{2^31}", {std::ldexp(1.0, 31)}, 0},
      {"{-2^32 - 3.5}", {-std::ldexp(1.0, 32) - 3.5}, 0},
      {"{1e19}", {1e19}, 0},
  };
  for (SumCase &c : cases) {
    c.expected = expectedSum(c.values);
  }
  return cases;
}

// {first, `ones` times `one`, last} followed by `tail`.
SumCase spread(const std::string &label, double first, int ones, double one, double last,
               std::vector<double> tail = {}) {
  SumCase c{label, {first}, 0};
  c.values.insert(c.values.end(), static_cast<size_t>(ones), one);
  c.values.push_back(last);
  c.values.insert(c.values.end(), tail.begin(), tail.end());
  return c;
}

std::vector<SumCase> makeOrderCases() {
  const fp::ReferenceArithmetic reference;
  // 2^53 + 1 is a tie, which rounds back to 2^53 (even): in index order
  // every 1 after 2^53 is lost until -2^53 cancels it. Any other order adds
  // some of the 1s to each other or to -2^53 first, where they count.
  const double big = std::ldexp(1.0, 53);
  std::vector<SumCase> cases = {
      spread("{2^53, 1 x6, -2^53}", big, 6, 1.0, -big),
      spread("{2^53, 1 x7, -2^53}", big, 7, 1.0, -big),
      spread("{2^53, 1 x10, -2^53, 2.75}", big, 10, 1.0, -big, {2.75}),
      spread("{2^53, 1 x14, -2^53}", big, 14, 1.0, -big),
      spread("{-2^53, -1 x14, 2^53, -0.5}", -big, 14, -1.0, big, {-0.5}),
      spread("{2^53, 1 x31, -2^53}", big, 31, 1.0, -big),
      spread("{2^53, 1 x999, -2^53}", big, 999, 1.0, -big),
  };
  for (SumCase &c : cases) {
    c.expected = expectedSum(c.values);
  }
  return cases;
}

std::vector<SumCase> makeFractionCases() {
  const fp::ReferenceArithmetic reference;
  std::vector<SumCase> cases = {
      {"{-2.5}", {-2.5}, 0},
      {"{-0.5}", {-0.5}, 0},
      {"{-1.5}", {-1.5}, 0},
      {"{-2.7}", {-2.7}, 0},
      {"{2.7}", {2.7}, 0},
      {"{-1.25, -1.25}", {-1.25, -1.25}, 0},
      {"{-0.75, 0.25}", {-0.75, 0.25}, 0},
      {"{-2147483647.5}", {-2147483647.5}, 0},
      {"{-2147483648.5}", {-2147483648.5}, 0},
  };
  for (SumCase &c : cases) {
    c.expected = expectedSum(c.values);
  }
  return cases;
}

} // namespace

std::vector<double> reciprocals(int32_t n) { return reference::reciprocals(n); }

double reciprocal(int32_t k) { return reference::reciprocal(k); }

int32_t truncated32(double total) { return reference::result32(total); }

int32_t expectedSum(const std::vector<double> &values) {
  return reference::result32(
      reference::indexOrderSum(values.data(), static_cast<int32_t>(values.size())));
}

const std::vector<SumCase> &sumCases() {
  static const std::vector<SumCase> cases = makeSumCases();
  return cases;
}

const std::vector<SumCase> &orderCases() {
  static const std::vector<SumCase> cases = makeOrderCases();
  return cases;
}

const std::vector<SumCase> &fractionCases() {
  static const std::vector<SumCase> cases = makeFractionCases();
  return cases;
}

} // namespace check
