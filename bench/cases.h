// The cases both benchmark programs time: each operation called through
// its export, as a host calls it, beside its bare steps (bare_steps.h); and
// the add chain alone, the floor of any exact index-order sum.
#pragma once

#include "bare_steps.h"
#include "module.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

inline constexpr int32_t kSizes[] = {0, 1000, 100000, 1000000};

// What one timed call works on: the library's exports and the caller's
// arrays for one size, written once before timing, so they are warm.
struct Env {
  host::Exchange api;
  int32_t n = 0;
  std::vector<double> source; // n reciprocals, for receiveVBA and the add chain
  std::vector<double> target; // the array deliverVBA writes into

  Env(const host::Exchange &exports, int32_t length)
      : api(exports), n(length), source(static_cast<size_t>(std::max(length, 1))),
        target(source.size()) {
    fillReciprocals(source.data(), length);
  }
};

inline int32_t receiveOperation(Env &e) { return e.api.receiveVBA(e.source.data(), e.n); }
inline int32_t receiveBare(Env &e) { return receiveSteps(e.source.data(), e.n); }

inline int32_t deliverOperation(Env &e) { return e.api.deliverVBA(e.target.data(), e.n); }
inline int32_t deliverBare(Env &e) { return deliverSteps(e.target.data(), e.n); }

inline int32_t writeOperation(Env &e) { return e.api.trigger_writeVBA(readLastElement, e.n); }
inline int32_t writeBare(Env &e) { return writeSteps(readLastElement, e.n); }

inline int32_t readOperation(Env &e) { return e.api.trigger_readVBA(writeFirstElement, e.n); }
inline int32_t readBare(Env &e) { return readSteps(writeFirstElement, e.n); }

// The additions alone, over the warm source array.
inline int32_t addChain(Env &e) {
  const double *elements = e.source.data();
  // The array might have changed since the last call: sum it again.
  DoNotOptimize(elements);
  double total = indexOrderSum(elements, e.n);
  DoNotOptimize(total);
  return 0;
}

// Calls visit.template operator()<Operation, Bare>(name) for each of the
// four operations, so that every timing loop is compiled for its case with
// the bare steps inline.
template <class Visitor> void forEachOperation(Visitor &&visit) {
  visit.template operator()<receiveOperation, receiveBare>("receiveVBA");
  visit.template operator()<deliverOperation, deliverBare>("deliverVBA");
  visit.template operator()<writeOperation, writeBare>("trigger_writeVBA");
  visit.template operator()<readOperation, readBare>("trigger_readVBA");
}

// Name of the add-chain rows.
inline constexpr const char *kAddChain = "add-chain";

// One machine-readable result row for bench/report.sh: the build, the case,
// n, then nanoseconds per call of the operation and of its bare steps ("-"
// for the add chain, which has none).
inline void printRow(std::FILE *out, const char *build, const char *name, int32_t n,
                     double operationNs, double bareNs) {
  if (bareNs < 0) {
    std::fprintf(out, "row %s %s %d %.4f -\n", build, name, n, operationNs);
  } else {
    std::fprintf(out, "row %s %s %d %.4f %.4f\n", build, name, n, operationNs, bareNs);
  }
  std::fflush(out);
}

// The operation and its bare steps must agree before either is timed.
inline bool sameResult(Env &env, const char *name, int32_t operation, int32_t bare) {
  if (operation != bare) {
    std::fprintf(stderr, "%s at n = %d: the operation gives %d, its bare steps %d\n", name, env.n,
                 operation, bare);
    return false;
  }
  return true;
}

} // namespace bench
