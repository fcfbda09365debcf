// The median of a set of figures and the range of its middle half.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Spread {
  double low = 0.0;    // first quartile
  double median = 0.0; // second quartile
  double high = 0.0;   // third quartile
};

// The value at fraction `q` of the sorted figures, interpolated between the
// two nearest ranks.
inline double quantile(const std::vector<double> &sorted, double q) {
  const double rank = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<size_t>(rank);
  const size_t above = std::min(below + 1, sorted.size() - 1);
  const double weight = rank - static_cast<double>(below);
  return sorted[below] + weight * (sorted[above] - sorted[below]);
}

// Quartiles of at least one figure.
inline Spread spreadOf(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  return {quantile(figures, 0.25), quantile(figures, 0.5), quantile(figures, 0.75)};
}

} // namespace bench
