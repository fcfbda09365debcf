// Counts across every octave: 2^k - 1, 2^k and 2^k + 1 for each k up to
// 2^21 + 1 (2^25 + 1 in a thorough run), each call in host settings that
// differ from the library's (SSE rounding up). A fault that shows only past
// some count (an index kept in a float, a copy in chunks, settings handled
// otherwise for large calls) is met at the first count past its edge.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "registry.h"
#include "thorough.h"

#include <algorithm>
#include <set>

namespace check {

namespace {

int topOctave() { return thorough() ? 25 : 21; }

std::vector<int32_t> octaveCounts() {
  std::set<int32_t> counts;
  for (int k = 0; k <= topOctave(); ++k) {
    const int32_t power = int32_t{1} << k;
    counts.insert({power - 1, power, power + 1});
  }
  return {counts.begin(), counts.end()};
}

// Element i of what the caller hands over or the procedure writes: 1, 1.5
// or 2. Every element moves the sum, and every sum of them is exact in any
// rounding.
double elementValue(size_t i) { return 1.0 + 0.5 * static_cast<double>(i % 3); }

// What the procedures below found; they run in the thread that calls.
struct OctaveCall {
  Which which = kRead;
  int calls = 0;
  int32_t count = -1;
  fp::Settings settings{};
  int32_t firstWrong = -1; // trigger_writeVBA: the first element that is not 1/k
  double wrongValue = 0.0;
};
OctaveCall g_octave;

int32_t DBLBRIDGE_CALL octaveProcedure(double *elements, int32_t length) {
  g_octave.settings = fp::current();
  ++g_octave.calls;
  g_octave.count = length;
  const auto n = static_cast<size_t>(length < 0 ? 0 : length);
  if (g_octave.which == kRead) {
    for (size_t i = 0; i < n; ++i) {
      elements[i] = elementValue(i);
    }
    return 5;
  }
  // The expected quotients in round-to-nearest, the host's settings given
  // back before the module sees them again.
  fp::apply({g_octave.settings.x87, 0x1f80});
  for (size_t i = 0; i < n; ++i) {
    if (!sameBits(elements[i], 1.0 / static_cast<double>(i + 1))) {
      g_octave.firstWrong = static_cast<int32_t>(i);
      g_octave.wrongValue = elements[i];
      break;
    }
  }
  fp::apply(g_octave.settings);
  return 41;
}

std::string describe(const fp::Settings &s) {
  return format("x87 0x%04X, MXCSR 0x%04X", s.x87, s.mxcsr & fp::kSseControl);
}

// The first few problems of one operation, and how many more.
class Findings {
public:
  explicit Findings(Problems &problems) : problems_(problems) {}
  void add(std::string problem) {
    if (++count_ <= 3) {
      problems_.push_back(std::move(problem));
    }
  }
  ~Findings() {
    if (count_ > 3) {
      problems_.push_back(format("and %d more", count_ - 3));
    }
  }
  Findings(const Findings &) = delete;
  Findings &operator=(const Findings &) = delete;

private:
  Problems &problems_;
  int count_ = 0;
};

void sweep(Which which, const std::vector<int32_t> &counts, const fp::Settings &host,
           const std::vector<double> &source, Problems &problems) {
  Findings findings(problems);
  const char *name = exports()[which].name;
  double total = 0.0; // the index-order sum of the first `summed` elements
  size_t summed = 0;
  for (const int32_t count : counts) {
    const auto n = static_cast<size_t>(count);
    for (; summed < n; ++summed) {
      total += elementValue(summed);
    }
    const std::string call =
        format("%s(%s, %d)", name, which == kReceive ? "array" : "procedure", count);
    g_octave = OctaveCall{};
    g_octave.which = which;
    int32_t result = 0;
    fp::Settings after{};
    {
      const InModule in(call + " with the host rounding up");
      const fp::Settings own = fp::current();
      fp::apply(host);
      result = which == kReceive ? receiveVBA(source.data(), count)
                                 : trigger(which, count, octaveProcedure);
      after = fp::current();
      fp::apply(own);
    }
    const int32_t wanted = which == kWrite ? 41 : truncated32(total);
    if (result != wanted) {
      findings.add(format("%s returned %d, not %d", call.c_str(), result, wanted));
    }
    if (!fp::sameControls(after, host)) {
      findings.add(call + " left the host " + describe(after) + ", not its " + describe(host));
    }
    if (which == kReceive) {
      continue;
    }
    if (g_octave.calls != 1 || g_octave.count != count) {
      findings.add(format("%s called the procedure %d times, the last with count %d", call.c_str(),
                          g_octave.calls, g_octave.count));
      continue;
    }
    if (!fp::sameControls(g_octave.settings, host)) {
      findings.add(call + " ran the procedure in " + describe(g_octave.settings) +
                   ", not the host's " + describe(host));
    }
    if (g_octave.firstWrong >= 0) {
      findings.add(format("%s handed %.17g as element %d, not 1/%d", call.c_str(),
                          g_octave.wrongValue, g_octave.firstWrong + 1, g_octave.firstWrong + 1));
    }
  }
}

} // namespace

static void checkCountOctaves(Report &report) {
  const std::vector<int32_t> counts = octaveCounts();
  const int top = topOctave();
  const fp::Settings started = fp::current();
  // Every exception masked, rounding up, no flush-to-zero or
  // denormals-are-zero: fixed, not taken from the thread, which a module's
  // earlier call may have left otherwise.
  const fp::Settings host{started.x87, 0x5f80};
  std::vector<double> source;
  const struct {
    Which which;
    const char *what;
  } lines[] = {
      {kReceive, "adds exactly the caller's elements"},
      {kRead, "adds exactly what the procedure wrote, runs it in the host's settings"},
      {kWrite, "hands 1/k as element k, runs the procedure in the host's settings"},
  };
  for (const auto &line : lines) {
    Problems problems;
    if (present(problems, line.which)) {
      if (line.which == kReceive && source.empty()) {
        source.resize(static_cast<size_t>(counts.back()));
        for (size_t i = 0; i < source.size(); ++i) {
          source[i] = elementValue(i);
        }
      }
      sweep(line.which, counts, host, source, problems);
    }
    report.check(format("%s at every count 2^k - 1, 2^k and 2^k + 1 up to 2^%d + 1, with the host "
                        "rounding up, %s and keeps them",
                        exports()[line.which].name, top, line.what),
                 problems);
  }
}

// A count's fault is named by the counts' checks first.
const Registered kGroup{{.name = "every octave of counts",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the counts"},
                         .report = checkCountOctaves}};

} // namespace check
