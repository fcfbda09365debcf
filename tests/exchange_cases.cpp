// Cases that every build of the library must pass, called through the
// exports as a host resolves them by name.
#include "exchange_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

using cases::bitsOf;
using cases::exchange;
using cases::ProcedureLog;
using cases::reciprocals;
using cases::recordingProcedure;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

struct SumCase {
  const char *name;
  std::vector<double> values;
  int32_t expected;
};

// Sums that show index order, double rounding and the 32-bit result.
const std::vector<SumCase> &sumCases() {
  static const std::vector<SumCase> table = {
      {"empty", {}, 0},
      {"cancellation last", {1e16, 1.0, -1e16}, 0},
      {"cancellation first", {1e16, -1e16, 1.0}, 1},
      {"mixed fractions", {1.5, 2.5, -0.75}, 3},
      {"negative fraction", {-2.9}, -2},
      {"1000 reciprocals", reciprocals(1000), 7},
      {"3.99", {3.99}, 3},
      {"-3.99", {-3.99}, -3},
      {"0.5", {0.5}, 0},
      {"-0.5", {-0.5}, 0},
      {"-0.0", {-0.0}, 0},
      {"2^31 - 1", {kTwo31 - 1}, kMax32},
      {"-2^31", {-kTwo31}, kMin32},
      {"2^31 wraps", {kTwo31}, kMin32},
      {"2^32 + 2.5 wraps", {kTwo32 + 2.5}, 2},
      {"-2^31 - 1 wraps", {-kTwo31 - 1}, kMax32},
      {"2^32 - 0.1 wraps", {kTwo32 - 0.1}, -1},
      {"1e18 wraps", {1e18}, -1486618624},
      {"largest below 2^63", {kTwo63 - 1024}, -1024},
      {"largest above -2^63", {-(kTwo63 - 1024)}, 1024},
      {"2^63", {kTwo63}, 0},
      {"-2^63", {-kTwo63}, 0},
      {"1e19", {1e19}, 0},
      {"largest double", {std::numeric_limits<double>::max()}, 0},
      {"NaN", {kNaN}, 0},
      {"+infinity", {kInf}, 0},
      {"-infinity", {-kInf}, 0},
      {"infinities to NaN", {kInf, -kInf}, 0},
      {"overflow to infinity", {1e308, 1e308}, 0},
  };
  return table;
}

TEST(ReceiveVBA, ReturnsTheTruncatedIndexOrderSum) {
  for (const SumCase &c : sumCases()) {
    SCOPED_TRACE(c.name);
    std::vector<double> source = c.values;
    const std::vector<double> before = source;
    const auto length = static_cast<int32_t>(source.size());
    EXPECT_EQ(exchange().receiveVBA(source.data(), length), c.expected);
    EXPECT_TRUE(cases::sameBits(source, before)) << "the caller's array was changed";
  }
}

TEST(ReceiveVBA, ReadsOnlyTheCountedElements) {
  // The trailing NaN would turn the sum to 0 if it were read.
  const std::vector<double> source = {2.5, 2.5, kNaN};
  EXPECT_EQ(exchange().receiveVBA(source.data(), 2), 5);
}

TEST(TriggerReadVBA, ReturnsTheTruncatedSumOfWhatTheProcedureWrote) {
  for (const SumCase &c : sumCases()) {
    SCOPED_TRACE(c.name);
    ProcedureLog log;
    log.toWrite = c.values;
    log.result = 99; // ignored by the library
    cases::ActiveLog active(log);
    const auto length = static_cast<int32_t>(c.values.size());
    EXPECT_EQ(exchange().trigger_readVBA(recordingProcedure, length), c.expected);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.count, length);
    EXPECT_NE(log.address, nullptr);
    EXPECT_TRUE(cases::sameBits(log.seen, std::vector<double>(c.values.size(), 0.0)))
        << "the buffer was not zero-filled";
  }
}

TEST(TriggerReadVBA, ElementsLeftUnwrittenCountAsZero) {
  const struct {
    const char *name;
    int32_t length;
    std::vector<double> written;
    int32_t expected;
  } table[] = {
      {"both elements 2.5", 2, {2.5, 2.5}, 5},
      {"element 0 only", 3, {7.9}, 7},
      {"nothing written", 3, {}, 0},
      {"one negative element", 1, {-1.5}, -1},
      {"large zero-filled buffer", 100000, {1.25}, 1},
  };
  for (const auto &c : table) {
    SCOPED_TRACE(c.name);
    ProcedureLog log;
    log.toWrite = c.written;
    log.result = -123;
    cases::ActiveLog active(log);
    EXPECT_EQ(exchange().trigger_readVBA(recordingProcedure, c.length), c.expected);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.count, c.length);
  }
}

TEST(DeliverVBA, WritesTheExactReciprocals) {
  // 1/k rounded to nearest, as bit patterns.
  const struct {
    int32_t k;
    uint64_t bits;
  } table[] = {
      {1, 0x3ff0000000000000},    {2, 0x3fe0000000000000},  {3, 0x3fd5555555555555},
      {7, 0x3fc2492492492492},    {10, 0x3fb999999999999a}, {999, 0x3f506680a4010668},
      {1000, 0x3f50624dd2f1a9fc},
  };
  std::vector<double> target(1000);
  ASSERT_EQ(exchange().deliverVBA(target.data(), 1000), 1000);
  for (const auto &c : table) {
    EXPECT_EQ(bitsOf(target[static_cast<size_t>(c.k - 1)]), c.bits) << "1/" << c.k;
  }
  EXPECT_TRUE(cases::sameBits(target, reciprocals(1000)));
}

TEST(DeliverVBA, WritesAtMost1000AndLeavesTheRestUntouched) {
  constexpr double kSentinel = -7.25;
  const struct {
    int32_t limit;
    int32_t written;
  } table[] = {{0, 0},       {1, 1},       {3, 3},       {999, 999},
               {1000, 1000}, {1001, 1000}, {5000, 1000}, {kMax32, 1000}};
  for (const auto &c : table) {
    SCOPED_TRACE(c.limit);
    // Past 5000 the elements after the 1000 written stand for the rest of
    // an array too large to have.
    std::vector<double> target(static_cast<size_t>(std::min(c.limit, 5000)) + 8, kSentinel);
    EXPECT_EQ(exchange().deliverVBA(target.data(), c.limit), c.written);
    std::vector<double> expected = reciprocals(c.written);
    expected.resize(target.size(), kSentinel);
    EXPECT_TRUE(cases::sameBits(target, expected));
  }
}

TEST(DeliverVBA, DeliveredArrayReceivedBackGivesSeven) {
  std::vector<double> array(1000);
  ASSERT_EQ(exchange().deliverVBA(array.data(), 1000), 1000);
  EXPECT_EQ(exchange().receiveVBA(array.data(), 1000), 7);
}

TEST(TriggerWriteVBA, HandsTheProcedureReciprocalsAndReturnsItsResult) {
  const struct {
    int32_t length;
    int32_t result;
  } table[] = {{4, 42}, {0, 17}, {1, 0}, {1000, -5}, {4096, kMin32}, {100000, kMax32}};
  for (const auto &c : table) {
    SCOPED_TRACE(c.length);
    ProcedureLog log;
    log.result = c.result;
    cases::ActiveLog active(log);
    EXPECT_EQ(exchange().trigger_writeVBA(recordingProcedure, c.length), c.result);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.count, c.length);
    EXPECT_NE(log.address, nullptr);
    EXPECT_TRUE(cases::sameBits(log.seen, reciprocals(c.length)));
  }
}

TEST(NegativeCounts, AreTakenAsZero) {
  // A null array shows that nothing of it is read or written.
  for (const int32_t length : {-1, -5, kMin32}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(exchange().receiveVBA(nullptr, length), 0);
    EXPECT_EQ(exchange().deliverVBA(nullptr, length), 0);
    for (const auto trigger : {exchange().trigger_writeVBA, exchange().trigger_readVBA}) {
      ProcedureLog log;
      log.toWrite = {1.0};
      log.result = 31;
      cases::ActiveLog active(log);
      const int32_t expected = trigger == exchange().trigger_writeVBA ? 31 : 0;
      EXPECT_EQ(trigger(recordingProcedure, length), expected);
      EXPECT_EQ(log.calls, 1);
      EXPECT_EQ(log.count, 0);
      EXPECT_NE(log.address, nullptr);
    }
  }
}

TEST(NullProcedure, IsNotCalledAndGivesZero) {
  for (const int32_t length : {0, 4, -1}) {
    EXPECT_EQ(exchange().trigger_writeVBA(nullptr, length), 0);
    EXPECT_EQ(exchange().trigger_readVBA(nullptr, length), 0);
  }
}

TEST(ZeroCounts, AcceptANullArray) {
  EXPECT_EQ(exchange().receiveVBA(nullptr, 0), 0);
  EXPECT_EQ(exchange().deliverVBA(nullptr, 0), 0);
}

// A procedure that calls into the library again from inside its own run.
int32_t DBLBRIDGE_CALL reenteringProcedure(double *elements, int32_t length) {
  ProcedureLog inner;
  inner.toWrite = {2.5, 2.5};
  cases::ActiveLog active(inner);
  const int32_t read = exchange().trigger_readVBA(recordingProcedure, 2);
  std::vector<double> delivered(3);
  const int32_t deliveredCount = exchange().deliverVBA(delivered.data(), 3);
  // Its own buffer of reciprocals, summed by the library: 7 for 1000.
  const int32_t received = exchange().receiveVBA(elements, length);
  return read == 5 && deliveredCount == 3 && inner.calls == 1 ? received : -1;
}

TEST(Reentry, AProcedureMayCallTheLibraryAgain) {
  EXPECT_EQ(exchange().trigger_writeVBA(reenteringProcedure, 1000), 7);
}

// Each thread works on its own values and checks its own results.
int threadFailures(int seed) {
  int failures = 0;
  const double unit = 0.25 * (seed + 1);
  for (int round = 0; round < 200; ++round) {
    const int32_t n = 1 + (seed * 37 + round) % 1500;
    std::vector<double> source(static_cast<size_t>(n), unit);
    // n * unit is exact, so the index-order sum is too.
    failures += exchange().receiveVBA(source.data(), n) != static_cast<int32_t>(n * unit);
    std::vector<double> target(static_cast<size_t>(n) + 1, -1.0);
    const int32_t written = n < 1000 ? n : 1000;
    failures += exchange().deliverVBA(target.data(), n) != written;
    failures += target[static_cast<size_t>(written) - 1] != 1.0 / written;
    failures += target[static_cast<size_t>(n)] != -1.0;

    ProcedureLog log;
    log.toWrite = std::vector<double>(static_cast<size_t>(n), unit);
    log.result = seed * 1000 + round;
    cases::ActiveLog active(log);
    failures += exchange().trigger_writeVBA(recordingProcedure, n) != log.result;
    failures += !cases::sameBits(log.seen, reciprocals(n));
    failures += exchange().trigger_readVBA(recordingProcedure, n) != static_cast<int32_t>(n * unit);
    failures += log.calls != 2;
  }
  return failures;
}

TEST(Concurrency, ManyThreadsEachGetTheirOwnResults) {
  constexpr int kThreads = 8;
  std::vector<int> failures(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] { failures[static_cast<size_t>(t)] = threadFailures(t); });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

} // namespace
