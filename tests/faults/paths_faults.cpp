// Modules with one fault each that shows only on a path or at a count that
// small calls never reach, selected with DBLBRIDGE_FAULT_<NAME>: a failed
// allocation, counts past some edge, a lock, a sleep, work that grows with
// the square of the count, a large stack frame, and on x64 no home space
// for the procedure or unwind information that names the wrong register. The product's operations,
// wrapped or written out here.
#include "dblbridge.h"
#include "fp_guard.h"
#include "own_triggers.h"
#include "steps.h"

#include <windows.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(DBLBRIDGE_FAULT_PROCEDURE_LOCK)
// One lock for the whole process, taken by every call for all of it, the
// procedure included; the thread that holds it may take it again (a nested
// call from the procedure).
volatile LONG g_owner = 0;
int g_depth = 0;

class ProcessLock {
public:
  ProcessLock() {
    const auto me = static_cast<LONG>(GetCurrentThreadId());
    if (g_owner != me) {
      while (InterlockedCompareExchange(&g_owner, me, 0) != 0) {
        Sleep(1);
      }
    }
    ++g_depth;
  }
  ~ProcessLock() {
    if (--g_depth == 0) {
      InterlockedExchange(&g_owner, 0);
    }
  }
  ProcessLock(const ProcessLock &) = delete;
  ProcessLock &operator=(const ProcessLock &) = delete;
};
#define FAULT_ENTRY(count) const ProcessLock lock
#elif defined(DBLBRIDGE_FAULT_SLEEP_ABOVE_1000)
// A pause on every call of more than 1000 elements.
void pauseIfLarge(int32_t count) {
  if (count > 1000) {
    Sleep(50);
  }
}
#define FAULT_ENTRY(count) pauseIfLarge(count)
#elif defined(DBLBRIDGE_FAULT_STACK_FRAME_512K)
// 512 KB of scratch space on the stack on every call.
__attribute__((noinline)) void largeFrame() {
  volatile char frame[512 * 1024];
  frame[0] = 0;
  frame[sizeof frame - 1] = 0;
}
#define FAULT_ENTRY(count) largeFrame()
#else
#define FAULT_ENTRY(count) (void)(count)
#endif

} // namespace

#if defined(DBLBRIDGE_FAULT_NO_HOME_SPACE)
// paths_calls_x86_64.S: calls `proc` with no 32 bytes of home space above
// its return address.
extern "C" int32_t callWithoutHomeSpace(ArrayCallback proc, double *elements, int32_t length);
#define CALL_PROCEDURE callWithoutHomeSpace
#elif defined(DBLBRIDGE_FAULT_UNWIND_NAMES_RSI)
// paths_calls_x86_64.S: the product's operation called from a routine whose
// unwind information names RSI where it saved RBX.
extern "C" int32_t callNamingRsi(ArrayCallback proc, int32_t length,
                                 int32_t (*operation)(ArrayCallback, int32_t));
#endif

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  FAULT_ENTRY(limit);
  return deliverVBA(target, limit);
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
  FAULT_ENTRY(length);
#if defined(DBLBRIDGE_FAULT_HEAP_SUM_ZERO) || defined(DBLBRIDGE_FAULT_CHUNKED_COPY) ||             \
    defined(DBLBRIDGE_FAULT_QUADRATIC) || defined(DBLBRIDGE_FAULT_HEAP_SUM_FLOORED)
  const dblbridge::FloatingPointGuard settings;
  const auto [copy, m] = faults::productBuffer(length);
  if (copy == nullptr) {
#if defined(DBLBRIDGE_FAULT_HEAP_SUM_ZERO)
    // No block: nothing was copied, so nothing is added.
    return 0;
#elif defined(DBLBRIDGE_FAULT_HEAP_SUM_FLOORED)
    // No block: the sum read in place, floored rather than truncated.
    return dblbridge::toResult32(std::floor(dblbridge::sumDoubles(source, length)));
#else
    return receiveVBA(source, length);
#endif
  }
#if defined(DBLBRIDGE_FAULT_CHUNKED_COPY)
  // Copies in chunks of 2^21 elements; the tail is copied only when there
  // was no whole chunk, so past 2^21 the last elements stay 0.
  constexpr int32_t kChunk = int32_t{1} << 21;
  int32_t copied = 0;
  for (; copied + kChunk <= m; copied += kChunk) {
    std::memmove(copy + copied, source + copied, kChunk * sizeof(double));
  }
  if (copied == 0 && m > 0) {
    std::memmove(copy, source, static_cast<size_t>(m) * sizeof(double));
  }
#else
  if (m > 0) {
    std::memmove(copy, source, static_cast<size_t>(m) * sizeof(double));
  }
#endif
#if defined(DBLBRIDGE_FAULT_QUADRATIC)
  // Adds the whole copy so far again after every 1024 elements.
  double total = 0.0;
  for (int32_t end = std::min(m, 1024);; end = std::min(m, end + 1024)) {
    total = dblbridge::sumDoubles(copy, end);
    if (end == m) {
      break;
    }
  }
#else
  const double total = dblbridge::sumDoubles(copy, m);
#endif
  std::free(copy);
  return dblbridge::toResult32(total);
#elif defined(DBLBRIDGE_FAULT_FTZ_LEFT)
  // After a large call flush-to-zero stays on in the host's thread.
  const int32_t result = receiveVBA(source, length);
  if (length > 1000000) {
    _mm_setcsr(_mm_getcsr() | 0x8000);
  }
  return result;
#else
  return receiveVBA(source, length);
#endif
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  FAULT_ENTRY(length);
#if defined(DBLBRIDGE_FAULT_UNWIND_NAMES_RSI)
  return callNamingRsi(proc, length, trigger_readVBA);
#elif defined(DBLBRIDGE_FAULT_BIG_PROCEDURE_SETTINGS)
  if (length > 1000) {
    const faults::LibrarySettings settings;
    return trigger_readVBA(proc, length);
  }
#elif defined(CALL_PROCEDURE)
  if (proc == nullptr) {
    return 0;
  }
  dblbridge::FloatingPointGuard settings;
  const auto [buffer, m] = faults::productBuffer(length);
  double empty = 0.0;
  double *at = buffer != nullptr ? buffer : &empty;
  settings.inCallerSettings([&] { return CALL_PROCEDURE(proc, at, m); });
  const int32_t result = dblbridge::toResult32(dblbridge::sumDoubles(at, m));
  std::free(buffer);
  return result;
#endif
  return trigger_readVBA(proc, length);
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  FAULT_ENTRY(length);
#if defined(DBLBRIDGE_FAULT_UNWIND_NAMES_RSI)
  return callNamingRsi(proc, length, trigger_writeVBA);
#elif defined(DBLBRIDGE_FAULT_BIG_PROCEDURE_SETTINGS)
  if (length > 1000) {
    const faults::LibrarySettings settings;
    return trigger_writeVBA(proc, length);
  }
#elif defined(DBLBRIDGE_FAULT_FLOAT_RECIPROCALS) || defined(CALL_PROCEDURE)
  if (proc == nullptr) {
    return 0;
  }
  dblbridge::FloatingPointGuard settings;
  const auto [buffer, m] = faults::productBuffer(length);
  double empty = 0.0;
  double *at = buffer != nullptr ? buffer : &empty;
#if defined(DBLBRIDGE_FAULT_FLOAT_RECIPROCALS)
  // k kept in a float: from 2^24 + 1 on it is rounded, and 1/k with it.
  for (int32_t i = 0; i < m; ++i) {
    const auto k = static_cast<float>(i + 1);
    at[i] = 1.0 / static_cast<double>(k);
  }
  const int32_t result = settings.handOver([&] { return proc(at, m); });
#else
  dblbridge::fillReciprocals(at, m);
  const int32_t result = settings.handOver([&] { return CALL_PROCEDURE(proc, at, m); });
#endif
  std::free(buffer);
  return result;
#endif
  return trigger_writeVBA(proc, length);
}
