// 32-bit Windows: the calling convention VBA's Declare expects, the stack
// alignment it promises (4 bytes, no more), and callback counts whose
// buffer would take more bytes than 32 bits can count.
#include "calls.h"
#include "checked_call.h"
#include "checks.h"
#include "expected.h"
#include "registry.h"

#include <limits>

namespace check {

namespace {

// One call of each export with inputs whose result is known.
struct KnownCall {
  Which which;
  int32_t count;
  int32_t expected;
};
constexpr KnownCall kKnownCalls[] = {{kDeliver, kMaxDelivered, kMaxDelivered},
                                     {kReceive, kMaxDelivered, 7},
                                     {kRead, 2, 5},
                                     {kWrite, 4, 42}};

// The call, and what else it must have done.
void callKnown(const KnownCall &c, int entryOffset, Problems &problems) {
  static const std::vector<double> expected = reciprocals(kMaxDelivered);
  std::vector<double> array =
      c.which == kDeliver ? std::vector<double>(kMaxDelivered, kUntouched) : expected;
  resetLog(c.which == kRead ? std::vector<double>{2.5, 2.5} : std::vector<double>{}, 42);
  const uintptr_t first = c.which == kDeliver || c.which == kReceive
                              ? word(array.data())
                              : word(static_cast<ArrayCallback>(procedure));
  const int32_t result = callExport(c.which, first, c.count, entryOffset);
  const Export &e = exports()[c.which];
  const std::string at = format("at offset %d", entryOffset);
  if (result != c.expected) {
    problems.push_back(format("%s it returned %d, not %d", at.c_str(), result, c.expected));
  }
  if (c.which == kDeliver && !sameBits(array, expected)) {
    problems.push_back(at + " it wrote other doubles than 1/1 .. 1/1000");
  }
  if (c.which == kWrite && !sameBits(procedureLog().seen, reciprocals(4))) {
    problems.push_back(at + " the procedure was not given 1, 0.5, 1/3, 0.25");
  }
  if (e.lastEspDelta != 0) {
    problems.push_back(format("%s ESP came back %d bytes off", at.c_str(), e.lastEspDelta));
  }
  if (e.lastRegistersChanged != 0) {
    problems.push_back(at + " it changed " + host::registerNames(e.lastRegistersChanged));
  }
}

} // namespace

static void checkStackOffsets(Report &report) {
  for (const KnownCall &c : kKnownCalls) {
    Problems problems;
    if (present(problems, c.which)) {
      for (const int offset : {0, 4, 8, 12}) {
        callKnown(c, offset, problems);
      }
    }
    report.check(format("%s called with ESP 0, 4, 8 and 12 bytes past a multiple of 16 (VBA "
                        "aligns to 4 only) returns %d each time, with ESP and registers as VBA "
                        "expects",
                        exports()[c.which].name, c.expected),
                 problems);
  }
}

static void checkLargeCounts(Report &report) {
  Problems problems;
  for (const Which which : {kWrite, kRead}) {
    if (!present(problems, which)) {
      continue;
    }
    for (const int32_t count :
         {1 << 29, (1 << 29) + 1, 1 << 30, std::numeric_limits<int32_t>::max()}) {
      // The procedure neither reads nor writes: it is told of no elements.
      resetLog({}, 12, 0);
      const int32_t result = trigger(which, count);
      const std::string call = format("%s(procedure, %d)", exports()[which].name, count);
      expectOneCall(problems, call.c_str(), 0);
      if (procedureLog().calls == 1 && procedureLog().address == nullptr) {
        problems.push_back(call + " gave the procedure a null address");
      }
      const int32_t expected = which == kWrite ? 12 : 0;
      if (result != expected) {
        problems.push_back(format("%s returned %d, not %d", call.c_str(), result, expected));
      }
    }
  }
  report.check("counts 2^29, 2^29+1, 2^30 and 2^31-1, whose buffers would need 4 GiB or more: "
               "each trigger calls its procedure once with count 0 and a valid address",
               problems);
}

static void checkStackBalance(Report &report) {
  for (const Export &e : exports()) {
    if (e.calls == 0) {
      continue; // missing: already counted where it was needed
    }
    const Problems problems = keptProblems(e, "VBA");
    report.check(format("%s keeps the standard calling convention in its %d calls: removes its 8 "
                        "bytes of arguments, keeps EBX ESI EDI EBP",
                        e.name, e.calls),
                 problems);
  }
}

namespace {

const Registered kOffsets{{.name = "the stack offsets",
                           .needs = kLoaded | kSoundHeap,
                           .after = {"the pointers"},
                           .report = checkStackOffsets}};
// A count's fault is named by the counts' checks first.
const Registered kLarge{{.name = "counts past 32-bit sizes",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the counts"},
                         .report = checkLargeCounts}};
// Also what a crash of the module leaves to explain: how the calls before
// it left the stack.
const Registered kBalance{{.name = "the stack balance",
                           .needs = kLoaded | kSoundHeap,
                           .report = checkStackBalance,
                           .explainsCrash = true}};

} // namespace

} // namespace check
