// What each operation does, written out inline: the same runtime calls the
// library makes (calloc, the working buffers' block-size query, memmove,
// free) and the same work on the block, in the same order, with the same
// constant table length. The copies are calls of the runtime's memmove, as
// in the library: this program too is compiled without the built-in
// memmove. A benchmark times these beside the operations themselves; the
// difference is what the library adds.
#pragma once

#include "dblbridge.h"
#include "steps.h"
#include "working_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace bench {

// Barriers for the inline steps, the same in both programs. DoNotOptimize:
// the value must exist in a register and may have changed, so whatever
// produces it stays and nothing derived from it is folded. ClobberMemory:
// all memory may have been read and written. (Google Benchmark's own
// DoNotOptimize offers the compiler a register or a memory operand; given
// that choice, 32-bit GCC dropped the store of a constant procedure address
// before the call through it.)
template <class T> inline __attribute__((always_inline)) void DoNotOptimize(T &value) {
  static_assert(std::is_scalar_v<T>);
  if constexpr (std::is_floating_point_v<T>) {
    asm volatile("" : "+x"(value) : : "memory");
  } else {
    asm volatile("" : "+r"(value) : : "memory");
  }
}
inline __attribute__((always_inline)) void ClobberMemory() { asm volatile("" : : : "memory"); }

// Number of reciprocals deliverVBA hands out.
inline constexpr int32_t kTableLength = dblbridge::kReciprocalTableLength;

// calloc(requested, 8). The heap does not run out in a benchmark; if it
// did, timing would be pointless.
inline double *allocateBlock(int32_t requested) {
  auto *block = static_cast<double *>(std::calloc(static_cast<size_t>(requested), sizeof(double)));
  if (block == nullptr) {
    std::abort();
  }
  // The block escapes: neither the allocation nor the release may go.
  DoNotOptimize(block);
  return block;
}

// allocateBlock, and in `count` how many of the requested doubles the block
// holds by the heap's own account, worked out as the library does.
inline double *allocate(int32_t requested, int32_t &count) {
  double *block = allocateBlock(requested);
  const int32_t capacity = dblbridge::elementCapacity(block);
  count = capacity < requested ? capacity : requested;
  return block;
}

// What the library does beyond the steps is left out of them: their
// Settings is this, which does nothing. To measure what the library's
// floating-point guard costs, the benchmark also times them with that guard
// as Settings, made where each operation makes it.
struct NoGuard {
  template <typename Call> auto inCallerSettings(Call call) { return call(); }
  template <typename Call> auto handOver(Call call) { return call(); }
};

// The library's own steps (sum, reciprocals, 32-bit result), compiled
// inline here just as they are inside each operation.
using dblbridge::fillReciprocals;
using dblbridge::nonNegative;
using dblbridge::sumDoubles;
using dblbridge::toResult32;

// receiveVBA: copy into a zero-filled block, sum it in index order, free.
template <class Settings = NoGuard>
inline int32_t receiveSteps(const double *source, int32_t length) {
  [[maybe_unused]] Settings settings;
  int32_t count = 0;
  double *block = allocate(nonNegative(length), count);
  if (count > 0) {
    std::memmove(block, source, static_cast<size_t>(count) * sizeof(double));
  }
  ClobberMemory();
  const double total = sumDoubles(block, count);
  std::free(block);
  return toResult32(total);
}

// deliverVBA: a zero-filled table of 1000 reciprocals, which the heap is
// not asked about, the first min(limit, 1000) of them moved into the
// caller's array, free.
template <class Settings = NoGuard> inline int32_t deliverSteps(double *target, int32_t limit) {
  [[maybe_unused]] Settings settings;
  const int32_t n = limit > kTableLength ? kTableLength : nonNegative(limit);
  double *table = allocateBlock(kTableLength);
  fillReciprocals(table, kTableLength);
  if (n > 0) {
    std::memmove(target, table, static_cast<size_t>(n) * sizeof(double));
  }
  ClobberMemory();
  std::free(table);
  return n;
}

// trigger_writeVBA: a block of reciprocals handed to the procedure, free.
template <class Settings = NoGuard> inline int32_t writeSteps(ArrayCallback proc, int32_t length) {
  // Called through a pointer the compiler cannot see through, as the
  // library calls it.
  DoNotOptimize(proc);
  Settings settings;
  int32_t count = 0;
  double *block = allocate(nonNegative(length), count);
  fillReciprocals(block, count);
  const int32_t result = settings.handOver([&] { return proc(block, count); });
  std::free(block);
  return result;
}

// trigger_readVBA: a zero-filled block handed to the procedure, then summed
// in index order, free.
template <class Settings = NoGuard> inline int32_t readSteps(ArrayCallback proc, int32_t length) {
  DoNotOptimize(proc);
  Settings settings;
  int32_t count = 0;
  double *block = allocate(nonNegative(length), count);
  settings.inCallerSettings([&] { return proc(block, count); });
  ClobberMemory();
  const double total = sumDoubles(block, count);
  std::free(block);
  return toResult32(total);
}

// The procedures both the operations and their bare steps hand the buffer
// to. Each touches one element, so a call costs the same at every length.

// Reads the last element: 1 when it is positive, as every reciprocal is.
inline int32_t DBLBRIDGE_CALL readLastElement(double *elements, int32_t length) {
  return length > 0 && elements[length - 1] > 0.0 ? 1 : 0;
}

// Writes 1.0 into the first element.
inline int32_t DBLBRIDGE_CALL writeFirstElement(double *elements, int32_t length) {
  if (length > 0) {
    elements[0] = 1.0;
  }
  return 0;
}

} // namespace bench
