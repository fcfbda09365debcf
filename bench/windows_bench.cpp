// Times the four operations of the 32-bit dblbridge.dll, loaded by file name
// as a host loads it, beside their bare steps, the way the native benchmark
// does: for each case, batches of many calls timed with
// QueryPerformanceCounter at every placement of the caller's arrays
// (cases.h) in turn, operation and bare steps alternating batch by batch
// (each in turn first), and the fastest batch of each over all placements
// counts. Writes one row per case (cases.h) to standard output and to the
// file named by the first argument.
#include "cases.h"

#include <windows.h>

#include <cstdio>
#include <limits>

namespace {

// Times through all the placements.
constexpr int kPasses = 2;
constexpr double kSecondsPerBatch = 0.05;
constexpr const char *kBuild = "win32-wine";

double ticksPerSecond = 0.0;

// Seconds per call over a batch of `calls` calls.
template <auto Call> double secondsPerCall(bench::Env &env, int64_t calls) {
  LARGE_INTEGER start;
  LARGE_INTEGER stop;
  QueryPerformanceCounter(&start);
  for (int64_t i = 0; i < calls; ++i) {
    int32_t result = Call(env);
    bench::DoNotOptimize(result);
  }
  QueryPerformanceCounter(&stop);
  return static_cast<double>(stop.QuadPart - start.QuadPart) / ticksPerSecond /
         static_cast<double>(calls);
}

// How many calls make a batch of kSecondsPerBatch; the doubling also warms
// up the heap and the caches.
template <auto Call> int64_t callsPerBatch(bench::Env &env) {
  int64_t calls = 1;
  while (secondsPerCall<Call>(env, calls) * static_cast<double>(calls) < kSecondsPerBatch) {
    calls *= 2;
  }
  return calls;
}

struct Fastest {
  double operation = std::numeric_limits<double>::infinity();
  double bare = std::numeric_limits<double>::infinity();
};

// The fastest batch of each, in nanoseconds per call. At each placement
// the two go operation, bare, bare, operation, so that neither is always
// the one that runs first.
template <auto Operation, auto Bare> Fastest timeCase(bench::Env &env) {
  const int64_t calls = callsPerBatch<Operation>(env);
  Fastest fastest;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int placement = 0; placement < bench::kPlacementCount; ++placement) {
      env.place(placement);
      fastest.operation = std::min(fastest.operation, secondsPerCall<Operation>(env, calls));
      fastest.bare = std::min(fastest.bare, secondsPerCall<Bare>(env, calls));
      fastest.bare = std::min(fastest.bare, secondsPerCall<Bare>(env, calls));
      fastest.operation = std::min(fastest.operation, secondsPerCall<Operation>(env, calls));
    }
  }
  fastest.operation *= 1e9;
  fastest.bare *= 1e9;
  return fastest;
}

// The fastest batch of a call that has no bare steps, in nanoseconds.
template <auto Call> double timeAlone(bench::Env &env) {
  const int64_t calls = callsPerBatch<Call>(env);
  double fastest = std::numeric_limits<double>::infinity();
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int placement = 0; placement < bench::kPlacementCount; ++placement) {
      env.place(placement);
      fastest = std::min(fastest, secondsPerCall<Call>(env, calls));
      fastest = std::min(fastest, secondsPerCall<Call>(env, calls));
    }
  }
  return fastest * 1e9;
}

void printRows(std::FILE *rows, const char *name, int32_t n, double operationNs, double bareNs) {
  bench::printRow(stdout, kBuild, name, n, operationNs, bareNs);
  if (rows != nullptr) {
    bench::printRow(rows, kBuild, name, n, operationNs, bareNs);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::FILE *rows = nullptr;
  if (argc > 1) {
    rows = std::fopen(argv[1], "w");
    if (rows == nullptr) {
      std::perror(argv[1]);
      return 1;
    }
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  ticksPerSecond = static_cast<double>(frequency.QuadPart);

  host::Module module(DBLBRIDGE_LIBRARY);
  if (!module.loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", DBLBRIDGE_LIBRARY, module.error().c_str());
    return 1;
  }
  const host::Exchange exports = host::resolveExchange(module);
  if (!exports.complete()) {
    std::fprintf(stderr, "%s lacks one of the four exports\n", DBLBRIDGE_LIBRARY);
    return 1;
  }

  bool agree = true;
  bench::forEachOperation([&]<auto Operation, auto Bare>(const char *name) {
    for (const int32_t n : bench::kSizes) {
      bench::Env env(exports, n);
      if (!bench::sameResult(env, name, Operation(env), Bare(env))) {
        agree = false;
        continue;
      }
      const Fastest fastest = timeCase<Operation, Bare>(env);
      printRows(rows, name, n, fastest.operation, fastest.bare);
    }
  });
  for (const int32_t n : bench::kSizes) {
    if (n > 0) {
      bench::Env env(exports, n);
      printRows(rows, bench::kAddChain, n, timeAlone<bench::addChain>(env), -1.0);
    }
  }
  if (rows != nullptr && std::fclose(rows) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return agree ? 0 : 1;
}
