// Every operation when the heap has no working buffer to give: the module's
// calloc answers null to every request, and each operation must still give
// its documented result. receiveVBA adds the caller's elements where they
// lie, deliverVBA writes the reciprocals straight into the caller's array,
// and each trigger calls its procedure once, with a count of 0 and an
// address that can be read and written.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "guarded_array.h"
#include "module_heap.h"
#include "registry.h"

#include <windows.h>

#include <algorithm>

namespace check {

namespace {

constexpr int32_t kLengths[] = {1, 3, 1000, 1001, 100000};
// Every request of 0 bytes or more is refused.
constexpr uint64_t kRefuseAll = 0;
constexpr size_t kSentinels = 8;

// Element i of the source: 1, 1.5 or 2, so that every element moves the
// truncated sum and none may be dropped or read twice unseen.
double sourceValue(size_t i) { return 1.0 + 0.5 * static_cast<double>(i % 3); }

// The plain index-order sum of the first `n` source values.
int32_t expectedSum(size_t n) {
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    total += sourceValue(i);
  }
  return truncated32(total);
}

bool readWrite(const void *address) {
  MEMORY_BASIC_INFORMATION info{};
  constexpr DWORD kWritable =
      PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return address != nullptr && VirtualQuery(address, &info, sizeof info) != 0 &&
         info.State == MEM_COMMIT && (info.Protect & kWritable) != 0 &&
         (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

void receiveWithoutHeap(Problems &problems) {
  for (const int32_t length : kLengths) {
    const auto n = static_cast<size_t>(length);
    GuardedArray array(n);
    if (!array.made()) {
      problems.push_back(format("no memory for an array of %d elements", length));
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      array.data()[i] = sourceValue(i);
    }
    const int32_t wanted = expectedSum(n);
    int32_t result = 0;
    {
      const ModuleHeap heap(exports()[kReceive].address, kRefuseAll);
      if (!heap.hooked()) {
        problems.push_back("receiveVBA not called: the module imports no calloc from msvcrt.dll");
        return;
      }
      const InModule in(format("receiveVBA(array, %d) with calloc refusing", length));
      result = receiveVBA(array.data(), length);
    }
    if (result != wanted) {
      problems.push_back(format("receiveVBA(array, %d) with calloc refusing returned %d, not %d",
                                length, result, wanted));
    }
  }
}

// The in-place sum has a conversion of its own: every class of sum (the
// rounding-sensitive, NaN and infinite ones, the 32-bit edges, negative
// fractions, index order) through it as well.
void receiveCasesWithoutHeap(Problems &problems) {
  std::vector<SumCase> cases = sumCases();
  for (const auto *more : {&fractionCases(), &orderCases()}) {
    cases.insert(cases.end(), more->begin(), more->end());
  }
  const ModuleHeap heap(exports()[kReceive].address, kRefuseAll);
  if (!heap.hooked()) {
    return; // said by the loop before
  }
  int wrong = 0;
  for (const SumCase &c : cases) {
    GuardedArray array(c.values.size());
    if (!array.made()) {
      problems.push_back("no memory for an array of " + c.label);
      continue;
    }
    std::copy(c.values.begin(), c.values.end(), array.data());
    const auto length = static_cast<int32_t>(c.values.size());
    const InModule in(format("receiveVBA of %s with calloc refusing", c.label.c_str()));
    const int32_t result = receiveVBA(array.data(), length);
    if (result != c.expected && wrong++ == 0) {
      problems.push_back(format("receiveVBA of %s with calloc refusing returned %d, not %d",
                                c.label.c_str(), result, c.expected));
    }
  }
  if (wrong > 1) {
    problems.push_back(format("and %d more of the %u sums were wrong", wrong - 1,
                              static_cast<unsigned>(cases.size())));
  }
}

void deliverWithoutHeap(Problems &problems) {
  const std::vector<double> wanted = reciprocals(kMaxDelivered);
  for (const int32_t limit : {0, 1, 3, 999, 1000, 1001}) {
    const int32_t n = std::min(limit, kMaxDelivered);
    GuardedArray array(static_cast<size_t>(n) + kSentinels);
    if (!array.made()) {
      problems.push_back("no memory for an array");
      continue;
    }
    int32_t result = 0;
    {
      const ModuleHeap heap(exports()[kDeliver].address, kRefuseAll);
      if (!heap.hooked()) {
        problems.push_back("deliverVBA not called: the module imports no calloc from msvcrt.dll");
        return;
      }
      const InModule in(format("deliverVBA(array, %d) with calloc refusing", limit));
      result = deliverVBA(array.data(), limit);
    }
    const bool written = std::equal(array.data(), array.data() + n, wanted.begin(),
                                    [](double a, double b) { return sameBits(a, b); });
    if (result != n || !written) {
      problems.push_back(format("deliverVBA(array, %d) with calloc refusing returned %d%s, not %d",
                                limit, result,
                                written ? "" : " and wrote other doubles than 1/1 ..", n));
    }
    if (const size_t touched = array.firstTouched(static_cast<size_t>(n));
        touched != array.size()) {
      problems.push_back(format("deliverVBA(array, %d) with calloc refusing wrote element %u, "
                                "past the %d it may write",
                                limit, static_cast<unsigned>(touched + 1), n));
    }
  }
}

void triggersWithoutHeap(Problems &problems) {
  for (const Which which : {kWrite, kRead}) {
    const char *name = exports()[which].name;
    for (const int32_t length : {0, 3, 1001}) {
      const std::string call = format("%s(procedure, %d) with calloc refusing", name, length);
      resetLog({}, 37);
      int32_t result = 0;
      {
        const ModuleHeap heap(exports()[which].address, kRefuseAll);
        if (!heap.hooked()) {
          problems.push_back(call + " not made: the module imports no calloc from msvcrt.dll");
          break;
        }
        const InModule in(call);
        result = trigger(which, length);
      }
      expectOneCall(problems, call.c_str(), 0);
      const ProcedureLog &log = procedureLog();
      if (log.calls == 1 && !readWrite(log.address)) {
        problems.push_back(format("%s handed the procedure %p, not an address it can read and "
                                  "write",
                                  call.c_str(), static_cast<const void *>(log.address)));
      }
      const int32_t wanted = which == kWrite ? 37 : 0;
      if (result != wanted) {
        problems.push_back(format("%s returned %d, not %d", call.c_str(), result, wanted));
      }
    }
  }
}

} // namespace

static void checkFailedAllocations(Report &report) {
  Problems problems;
  if (present(problems, kReceive)) {
    receiveWithoutHeap(problems);
    receiveCasesWithoutHeap(problems);
  }
  report.check("receiveVBA of 1, 3, 1000, 1001 and 10^5 elements, and of every class of sum (NaN, "
               "the infinities, the 32-bit edges, negative fractions, index order), with calloc "
               "refusing every block: the exact result of the caller's elements, read where they "
               "lie",
               problems);
  problems.clear();
  if (present(problems, kDeliver)) {
    deliverWithoutHeap(problems);
  }
  report.check("deliverVBA with limits 0, 1, 3, 999, 1000 and 1001 and calloc refusing every "
               "block: min(limit, 1000) reciprocals written straight into the caller's array, and "
               "that count returned",
               problems);
  problems.clear();
  if (present(problems, kWrite) && present(problems, kRead)) {
    triggersWithoutHeap(problems);
  }
  report.check("each trigger with counts 0, 3 and 1001 and calloc refusing every block: its "
               "procedure called once with count 0 and an address it can read and write, "
               "trigger_writeVBA returning the procedure's result and trigger_readVBA 0",
               problems);
}

// A module that reads past its count or assumes its arrays aligned is
// named by the guarded arrays of the pointers and counts, before calloc's
// refusals crash it here.
const Registered kGroup{{.name = "failed allocations",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers", "the counts"},
                         .report = checkFailedAllocations}};

} // namespace check
