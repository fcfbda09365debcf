// Hosts that leave other floating-point settings than Windows starts a
// thread with: every call gives the results of round-to-nearest with all
// exceptions masked, raises nothing in the host, hands the host its settings
// back, and runs the host's procedure in the host's own settings. (A procedure
// that changes the settings is a check of the conformance suite,
// suite/state_checks.cpp.)
#include "exchange_fixture.h"
#include "fp_settings.h"
#include "table_cases.h"

#include <windows.h>

#include <cstdio>
#include <string>

using cases::exchange;
using cases::ProcedureLog;
using cases::reciprocals;
using cases::recordingProcedure;

namespace {

struct Environment {
  std::string name;
  fp::Settings settings;
};

// The settings the suite runs each call in.
std::vector<Environment> environments() {
  const fp::Settings started = fp::current();
  const fp::Settings base{started.x87, started.mxcsr & fp::kSseControl};
  const struct {
    const char *name;
    uint16_t mode;
  } roundings[] = {{"to nearest", 0}, {"down", 1}, {"up", 2}, {"toward zero", 3}};
  std::vector<Environment> list{{"as the process started", base}};
#if defined(__i386__)
  const struct {
    const char *name;
    uint16_t bits;
  } precisions[] = {{"24", 0x0000}, {"53", 0x0200}, {"64", 0x0300}};
  for (const auto &p : precisions) {
    for (const auto &r : roundings) {
      const auto x87 = static_cast<uint16_t>((base.x87 & ~(fp::kX87Precision | fp::kX87Rounding)) |
                                             p.bits | (r.mode << 10));
      list.push_back(
          {std::string("x87 ") + p.name + "-bit, rounding " + r.name, {x87, base.mxcsr}});
    }
  }
#endif
  for (const auto &r : roundings) {
    const uint32_t mxcsr = (base.mxcsr & ~fp::kSseRounding) | (uint32_t{r.mode} << 13);
    list.push_back({std::string("SSE rounding ") + r.name, {base.x87, mxcsr}});
  }
  const auto x87Unmasked = static_cast<uint16_t>(base.x87 & ~fp::kX87Masks);
  const uint32_t sseUnmasked = base.mxcsr & ~fp::kSseMasks;
  list.push_back({"SSE flush-to-zero", {base.x87, base.mxcsr | fp::kSseFtz}});
  list.push_back({"SSE denormals-are-zero", {base.x87, base.mxcsr | fp::kSseDaz}});
  list.push_back({"every exception unmasked", {x87Unmasked, sseUnmasked}});
  list.push_back({"exceptions unmasked, rounding up, flush-to-zero and denormals-are-zero",
                  {static_cast<uint16_t>(x87Unmasked | (2 << 10)),
                   sseUnmasked | (2u << 13) | fp::kSseFtz | fp::kSseDaz}});
  return list;
}

// Runs `call` with `settings` in force and nothing else of the host's in
// between, and returns in `after` what the call left.
template <typename Call>
int32_t callUnder(const fp::Settings &settings, fp::Settings &after, Call call) {
  const fp::Settings own = fp::current();
  fp::apply(settings);
  const int32_t result = call();
  after = fp::current();
  fp::apply(own);
  return result;
}

constexpr fp::Settings kUnset{0xffff, 0xffffffff};
fp::Settings procedureSaw = kUnset;

// Records the settings it runs in, then does what recordingProcedure does.
int32_t DBLBRIDGE_CALL settingsRecordingProcedure(double *elements, int32_t length) {
  procedureSaw = fp::current();
  return recordingProcedure(elements, length);
}

// Calls through the library in one environment and counts every call that
// left the host other settings, or ran the procedure in other settings,
// and every result that differs.
class Under {
public:
  explicit Under(const Environment &environment) : settings_(environment.settings) {}

  template <typename Call> int32_t call(const std::string &what, Call call, bool runsProcedure) {
    procedureSaw = kUnset;
    fp::Settings after{};
    const int32_t result = callUnder(settings_, after, call);
    expect(fp::sameControls(after, settings_), what + " left the host other settings");
    if (runsProcedure) {
      expect(fp::sameControls(procedureSaw, settings_),
             what + " ran the procedure in other settings");
    }
    return result;
  }

  void expect(bool holds, const std::string &what) {
    if (!holds && failures_++ == 0) {
      first_ = what;
    }
  }
  int failures() const { return failures_; }
  const std::string &first() const { return first_; }

private:
  fp::Settings settings_;
  int failures_ = 0;
  std::string first_;
};

// A floating-point exception that reached the host would end the test
// program with a debugger's report, or not at all: it ends the program at
// once instead, with the exception's code as its failing exit code.
LONG WINAPI exitWithTheExceptionCode(EXCEPTION_POINTERS *info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  std::fprintf(stderr, "exception 0x%08lx reached the host\n", static_cast<unsigned long>(code));
  std::fflush(stderr);
  ExitProcess(code);
}

class HostSettings : public ::testing::Test {
protected:
  void SetUp() override { previous_ = SetUnhandledExceptionFilter(exitWithTheExceptionCode); }
  void TearDown() override { SetUnhandledExceptionFilter(previous_); }

private:
  LPTOP_LEVEL_EXCEPTION_FILTER previous_ = nullptr;
};

TEST_F(HostSettings, ReciprocalsAreRoundedToNearestInEverySetting) {
  constexpr double kSentinel = -7.25;
  std::vector<double> delivered = reciprocals(1000);
  delivered.resize(1008, kSentinel);
  const std::vector<double> handed = reciprocals(4096);
  for (const Environment &environment : environments()) {
    SCOPED_TRACE(environment.name);
    Under under(environment);
    std::vector<double> target(1008, kSentinel);
    EXPECT_EQ(under.call(
                  "deliverVBA", [&] { return exchange().deliverVBA(target.data(), 1008); }, false),
              1000);
    EXPECT_TRUE(cases::sameBits(target, delivered));

    ProcedureLog log;
    log.result = 42;
    cases::ActiveLog active(log);
    EXPECT_EQ(under.call(
                  "trigger_writeVBA",
                  [&] { return exchange().trigger_writeVBA(settingsRecordingProcedure, 4096); },
                  true),
              42);
    EXPECT_TRUE(cases::sameBits(log.seen, handed));
    EXPECT_EQ(under.failures(), 0) << under.first();
  }
}

TEST_F(HostSettings, SumsOfTheTableOfCasesAreTheSameInEverySetting) {
  const std::vector<table::Case> table = table::makeCases();
  std::vector<int32_t> expected;
  for (const table::Case &c : table) {
    expected.push_back(
        reference::receivedResult(c.values.data(), static_cast<int32_t>(c.values.size())));
  }
  for (const Environment &environment : environments()) {
    SCOPED_TRACE(environment.name);
    Under under(environment);
    for (size_t i = 0; i < table.size(); ++i) {
      const std::vector<double> &values = table[i].values;
      const auto length = static_cast<int32_t>(values.size());
      const std::string what = "case " + std::to_string(i) + " (" + table[i].kind + ")";
      const int32_t received = under.call(
          "receiveVBA", [&] { return exchange().receiveVBA(values.data(), length); }, false);
      under.expect(received == expected[i], "receiveVBA of " + what + " gave " +
                                                std::to_string(received) + ", not " +
                                                std::to_string(expected[i]));
      ProcedureLog log;
      log.toWrite = values;
      cases::ActiveLog active(log);
      const int32_t read = under.call(
          "trigger_readVBA",
          [&] { return exchange().trigger_readVBA(settingsRecordingProcedure, length); }, true);
      under.expect(read == expected[i], "trigger_readVBA of " + what + " gave " +
                                            std::to_string(read) + ", not " +
                                            std::to_string(expected[i]));
    }
    EXPECT_EQ(under.failures(), 0) << under.failures() << " failures, the first: " << under.first();
  }
}

} // namespace
