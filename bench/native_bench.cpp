// Times the four operations of the native library, loaded by file name as a
// host loads it, beside their bare steps, with Google Benchmark. Each case
// at each placement of the caller's arrays (cases.h) is a benchmark of its
// own, repeated; the repetitions of all of them run in random order, so
// operations and bare steps are measured interleaved, and the fastest
// repetition of each case over all placements counts. Writes one row per case
// (cases.h) to standard output and to the file named by the first argument;
// further arguments go to Google Benchmark (e.g. --benchmark_filter=...).
#include "cases.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRepetitionsPerPlacement = 3;
constexpr double kSecondsPerRepetition = 0.05;
constexpr const char *kBuild = "linux-x86_64";

host::Exchange exports;

template <auto Call> void timeCalls(benchmark::State &state) {
  bench::Env env(exports, static_cast<int32_t>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    int32_t result = Call(env);
    benchmark::DoNotOptimize(result);
  }
}

std::string key(const std::string &name, const char *way, int32_t n) {
  return name + "/" + way + "/" + std::to_string(n);
}

// One benchmark per placement, with arguments n and the placement.
void add(const std::string &name, const char *way, int32_t n, void (*fn)(benchmark::State &)) {
  benchmark::RegisterBenchmark((name + "/" + way).c_str(), fn)
      ->ArgsProduct({{n}, benchmark::CreateDenseRange(0, bench::kPlacementCount - 1, 1)})
      ->Repetitions(kRepetitionsPerPlacement)
      ->MinTime(kSecondsPerRepetition)
      ->UseRealTime()
      ->Unit(benchmark::kNanosecond);
}

// Keeps the fastest repetition of each case over all its placements, in
// nanoseconds per call.
class FastestRepetition : public benchmark::BenchmarkReporter {
public:
  bool ReportContext(const Context &) override { return true; }

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration) {
        continue;
      }
      if (run.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        failed_ = true;
        continue;
      }
      // The arguments are "n/placement"; the placement is dropped.
      const std::string &args = run.run_name.args;
      const std::string name = run.run_name.function_name + "/" + args.substr(0, args.rfind('/'));
      auto [entry, added] = fastest_.try_emplace(name, std::numeric_limits<double>::infinity());
      entry->second = std::min(entry->second, run.GetAdjustedRealTime());
    }
  }

  // Nanoseconds per call of the fastest repetition; negative when the
  // benchmark did not run.
  double fastest(const std::string &name) const {
    const auto found = fastest_.find(name);
    return found == fastest_.end() ? -1.0 : found->second;
  }
  bool failed() const { return failed_; }

private:
  std::map<std::string, double> fastest_;
  bool failed_ = false;
};

} // namespace

int main(int argc, char **argv) {
  std::FILE *rows = nullptr;
  std::vector<char *> args{argv[0]};
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) {
    if (i == 1 && argv[i][0] != '-') {
      rows = std::fopen(argv[i], "w");
      if (rows == nullptr) {
        std::perror(argv[i]);
        return 1;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  int benchmarkArgc = static_cast<int>(args.size());
  benchmark::Initialize(&benchmarkArgc, args.data());
  if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, args.data())) {
    return 1;
  }

  host::Module module(DBLBRIDGE_LIBRARY);
  if (!module.loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", DBLBRIDGE_LIBRARY, module.error().c_str());
    return 1;
  }
  exports = host::resolveExchange(module);
  if (!exports.complete()) {
    std::fprintf(stderr, "%s lacks one of the four exports\n", DBLBRIDGE_LIBRARY);
    return 1;
  }

  bool agree = true;
  std::vector<std::string> names;
  bench::forEachOperation([&]<auto Operation, auto Bare>(const char *name) {
    names.emplace_back(name);
    for (const int32_t n : bench::kSizes) {
      bench::Env env(exports, n);
      agree &= bench::sameResult(env, name, Operation(env), Bare(env));
      add(name, "operation", n, timeCalls<Operation>);
      add(name, "bare", n, timeCalls<Bare>);
    }
  });
  for (const int32_t n : bench::kSizes) {
    if (n > 0) {
      add(bench::kAddChain, "alone", n, timeCalls<bench::addChain>);
    }
  }
  if (!agree) {
    return 1;
  }

  FastestRepetition reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (std::FILE *out : {stdout, rows}) {
    if (out == nullptr) {
      continue;
    }
    for (const std::string &name : names) {
      for (const int32_t n : bench::kSizes) {
        const double operation = reporter.fastest(key(name, "operation", n));
        const double bare = reporter.fastest(key(name, "bare", n));
        if (operation >= 0 && bare >= 0) {
          bench::printRow(out, kBuild, name.c_str(), n, operation, bare);
        }
      }
    }
    for (const int32_t n : bench::kSizes) {
      const double chain = reporter.fastest(key(bench::kAddChain, "alone", n));
      if (chain >= 0) {
        bench::printRow(out, kBuild, bench::kAddChain, n, chain, -1.0);
      }
    }
  }
  if (rows != nullptr && std::fclose(rows) != 0) {
    std::perror("rows");
    return 1;
  }
  return reporter.failed() ? 1 : 0;
}
