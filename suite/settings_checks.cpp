// The host's floating-point settings: every operation gives the results of
// round-to-nearest with every exception masked whatever the calling thread
// has set, traps nothing, hands the thread its settings back, and runs the
// procedure in them.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "registry.h"
#include "trap_guard.h"

namespace check {

namespace {

// Settings a host may run a call in, judged together on one line.
struct Environment {
  std::string name;
  std::vector<fp::Settings> variants;
};

const char *const kRoundings[] = {"to nearest", "down", "up", "toward zero"};

std::vector<Environment> environments(const fp::Settings &base) {
  std::vector<Environment> list{
      {format("the settings this process started with (x87 control word 0x%04X, MXCSR 0x%04X)",
              base.x87, base.mxcsr),
       {base}}};
  for (uint32_t mode = 1; mode < 4; ++mode) {
    list.push_back({std::string("SSE rounding ") + kRoundings[mode],
                    {{base.x87, (base.mxcsr & ~fp::kSseRounding) | (mode << 13)}}});
  }
  list.push_back({"SSE flush-to-zero", {{base.x87, base.mxcsr | fp::kSseFtz}}});
  list.push_back({"SSE denormals-are-zero", {{base.x87, base.mxcsr | fp::kSseDaz}}});
  list.push_back(
      {"every exception unmasked, x87 and SSE",
       {{static_cast<uint16_t>(base.x87 & ~fp::kX87Masks), base.mxcsr & ~fp::kSseMasks}}});
#if defined(__i386__)
  const struct {
    const char *bits;
    uint16_t field;
  } precisions[] = {{"24", 0x0000}, {"53", 0x0200}, {"64", 0x0300}};
  for (const auto &p : precisions) {
    Environment environment{
        std::string("x87 precision ") + p.bits + "-bit, each of its four roundings", {}};
    for (uint16_t mode = 0; mode < 4; ++mode) {
      const auto x87 = static_cast<uint16_t>((base.x87 & ~(fp::kX87Precision | fp::kX87Rounding)) |
                                             p.field | (mode << 10));
      environment.variants.push_back({x87, base.mxcsr});
    }
    list.push_back(environment);
  }
#endif
  return list;
}

std::string describe(const fp::Settings &s) {
  return format("x87 0x%04X, MXCSR 0x%04X", s.x87, s.mxcsr & fp::kSseControl);
}

// Calls in one set of settings, with nothing of the checker's in between,
// and collects what differs from the call in round-to-nearest.
class Under {
public:
  Under(TrapGuard &traps, Problems &problems) : traps_(traps), problems_(problems) {}

  // The settings of the calls that follow; `named` adds them to each
  // problem, where one line judges several.
  void use(const fp::Settings &settings, bool named) {
    settings_ = settings;
    suffix_ = named ? " (" + describe(settings) + ")" : std::string();
  }

  template <typename Call> int32_t call(const std::string &what, bool runsProcedure, Call call) {
    procedureLog().settings = {};
    const fp::Settings own = fp::current();
    fp::apply(settings_);
    const int32_t result = call();
    const fp::Settings after = fp::current();
    fp::apply(own);
    if (const std::string trapped = traps_.take(); !trapped.empty()) {
      add(what + " let " + trapped + " reach the host (" + describe(settings_) + ")");
    }
    if (!fp::sameControls(after, settings_)) {
      add(what + " left the host " + describe(after) + ", not its " + describe(settings_));
    }
    if (runsProcedure && !fp::sameControls(procedureLog().settings, settings_)) {
      add(what + " ran the procedure in " + describe(procedureLog().settings) +
          ", not the host's " + describe(settings_));
    }
    return result;
  }

  // The first three problems, and how many more there were.
  void add(const std::string &problem) {
    if (++count_ <= 3) {
      problems_.push_back(problem + suffix_);
    }
  }
  void close() {
    if (count_ > 3) {
      problems_.push_back(format("and %d more", count_ - 3));
    }
  }

private:
  fp::Settings settings_{};
  std::string suffix_;
  TrapGuard &traps_;
  Problems &problems_;
  int count_ = 0;
};

void runOperations(Under &under) {
  static const std::vector<double> expected = reciprocals(kMaxDelivered);
  std::vector<double> target(kMaxDelivered + 8, kUntouched);
  const int32_t delivered =
      under.call("deliverVBA", false, [&] { return deliverVBA(target.data(), kMaxDelivered + 8); });
  std::vector<double> wanted = expected;
  wanted.resize(target.size(), kUntouched);
  if (delivered != kMaxDelivered || !sameBits(target, wanted)) {
    under.add(
        format("deliverVBA returned %d and wrote other doubles than 1/1 .. 1/1000", delivered));
  }

  resetLog({}, 42, kMaxDelivered);
  const int32_t written =
      under.call("trigger_writeVBA", true, [] { return trigger(kWrite, 1000); });
  if (written != 42 || !sameBits(procedureLog().seen, expected)) {
    under.add(
        format("trigger_writeVBA returned %d and gave other doubles than 1/1 .. 1/1000", written));
  }

  for (const SumCase &c : sumCases()) {
    const auto length = static_cast<int32_t>(c.values.size());
    const int32_t received =
        under.call("receiveVBA", false, [&] { return receiveVBA(c.values.data(), length); });
    resetLog(c.values, 7);
    const int32_t read =
        under.call("trigger_readVBA", true, [&] { return trigger(kRead, length); });
    if (received != c.expected || read != c.expected) {
      under.add(format("receiveVBA of %s gave %d and trigger_readVBA %d, not %d", c.label.c_str(),
                       received, read, c.expected));
    }
  }
}

} // namespace

static void checkHostSettings(Report &report) {
  if (Problems missing; !present(missing, kDeliver) || !present(missing, kReceive) ||
                        !present(missing, kRead) || !present(missing, kWrite)) {
    report.check("the host's floating-point settings", missing);
    return;
  }
  // As the process started, before the module's entry routine could change them.
  const fp::Settings started = startState().settings();
  const fp::Settings base{started.x87, started.mxcsr & fp::kSseControl};
  TrapGuard traps;
  for (const Environment &environment : environments(base)) {
    Problems problems;
    Under under(traps, problems);
    for (const fp::Settings &settings : environment.variants) {
      under.use(settings, environment.variants.size() > 1);
      const InModule in("a call with the host's settings at " + describe(settings));
      runOperations(under);
    }
    under.close();
    report.check(format("with the host at %s: the same results, its settings kept by every call "
                        "and the procedure run in them",
                        environment.name.c_str()),
                 problems);
  }
}

const Registered kGroup{{.name = "the host's settings",
                         .needs = kLoaded | kSoundHeap,
                         .after = {"the pointers"},
                         .report = checkHostSettings}};

} // namespace check
