// How a case is timed, the same in every build: at each placement of the
// caller's arrays and of the stack, kRounds rounds of one batch of the operation followed by
// one batch of its bare steps, the same number of calls in both; the ratio
// of the two batches is taken round by round, so that whatever else the
// machine does during a round weighs on both sides of it alike.
#pragma once

#include "cases.h"
#include "clock.h"
#include "spread.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace bench {

// Rounds at each placement: 8 placements make 8 * kRounds rounds a row.
inline constexpr int kRounds = 24;
// The shortest batch: long enough that the clock's resolution and the
// reading of it do not count, short enough that few batches are hit by a
// switch to another process.
inline constexpr double kBatchSeconds = 0.002;

// How far below its caller's frame each batch's stack starts, by
// placement: spread over a page, at other offsets than the arrays'. The
// heap's routines keep their locals on the stack, and where those lie
// against the heap's blocks decides the same false waits as for the arrays
// (at 0 elements they move a call's time by a tenth or more); an operation
// puts its own frame below the caller's, which moves them by that much.
// So the stack too is at each placement, for both sides alike.
inline constexpr size_t kStackPadBytes[] = {16, 528, 1040, 1552, 2064, 2576, 3088, 3600};
static_assert(std::size(kStackPadBytes) == std::size(kPlacementBytes));

// Seconds per call over a batch of `calls` calls, made with the stack
// `pad` bytes further down.
template <auto Call>
__attribute__((noinline)) double secondsPerCall(Env &env, int64_t calls, size_t pad) {
  void *below = __builtin_alloca(pad);
  DoNotOptimize(below);
  const double start = nowSeconds();
  for (int64_t i = 0; i < calls; ++i) {
    int32_t result = Call(env);
    DoNotOptimize(result);
  }
  return (nowSeconds() - start) / static_cast<double>(calls);
}

// How many calls make a batch of at least kBatchSeconds; the doubling also
// warms up the heap and the caches.
template <auto Call> int64_t callsPerBatch(Env &env) {
  int64_t calls = 1;
  while (secondsPerCall<Call>(env, calls, kStackPadBytes[0]) * static_cast<double>(calls) <
         kBatchSeconds) {
    calls *= 2;
  }
  return calls;
}

// What the rounds of one case gave, in nanoseconds per call and as ratios.
struct CaseFigures {
  Spread operationNs;
  Spread bareNs;
  Spread ratio;   // operation / bare steps, round by round
  Spread extraNs; // operation - bare steps, round by round
};

template <auto Operation, auto Bare> CaseFigures timeCase(Env &env) {
  const int64_t calls = callsPerBatch<Operation>(env);
  std::vector<double> operationNs;
  std::vector<double> bareNs;
  std::vector<double> ratio;
  std::vector<double> extraNs;
  for (int placement = 0; placement < kPlacementCount; ++placement) {
    env.place(placement);
    const size_t pad = kStackPadBytes[placement];
    // One call of each first, so that neither meets the arrays cold.
    Operation(env);
    Bare(env);
    for (int round = 0; round < kRounds; ++round) {
      const double operation = secondsPerCall<Operation>(env, calls, pad) * 1e9;
      const double bare = secondsPerCall<Bare>(env, calls, pad) * 1e9;
      operationNs.push_back(operation);
      bareNs.push_back(bare);
      ratio.push_back(operation / bare);
      extraNs.push_back(operation - bare);
    }
  }
  return {spreadOf(operationNs), spreadOf(bareNs), spreadOf(ratio), spreadOf(extraNs)};
}

// The same batches for a call that has no bare steps, in nanoseconds per
// call.
template <auto Call> Spread timeAlone(Env &env) {
  const int64_t calls = callsPerBatch<Call>(env);
  std::vector<double> ns;
  for (int placement = 0; placement < kPlacementCount; ++placement) {
    env.place(placement);
    Call(env);
    for (int round = 0; round < kRounds; ++round) {
      ns.push_back(secondsPerCall<Call>(env, calls, kStackPadBytes[placement]) * 1e9);
    }
  }
  return spreadOf(ns);
}

} // namespace bench
