// When the heap cannot supply a working buffer: the test twin of the library
// makes its allocations fail on request.
#include "exchange_fixture.h"

using cases::ProcedureLog;
using cases::reciprocals;
using cases::recordingProcedure;

namespace {

using FailAllocationsFn = int32_t(DBLBRIDGE_CALL *)(int32_t);

class FailedAllocation : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    module_ = new host::Module(DBLBRIDGE_SEAM_LIBRARY);
    ASSERT_TRUE(module_->loaded()) << module_->error();
    api_ = host::resolveExchange(*module_);
    failAllocations_ = host::as<FailAllocationsFn>(module_->symbol("dblbridgeFailAllocations"));
    ASSERT_TRUE(api_.complete());
    ASSERT_NE(failAllocations_, nullptr);
  }
  static void TearDownTestSuite() { delete module_; }

  // Makes the next allocation fail.
  static void failNextAllocation() { failAllocations_(1); }
  // True when an operation met the failure that was set up for it.
  static bool failureWasMet() { return failAllocations_(0) == 0; }

  static host::Module *module_;
  static host::Exchange api_;
  static FailAllocationsFn failAllocations_;
};

host::Module *FailedAllocation::module_ = nullptr;
host::Exchange FailedAllocation::api_;
FailAllocationsFn FailedAllocation::failAllocations_ = nullptr;

TEST_F(FailedAllocation, ReceiveVBAStillSumsTheCallersArray) {
  std::vector<double> source = reciprocals(1000);
  const std::vector<double> before = source;
  failNextAllocation();
  EXPECT_EQ(api_.receiveVBA(source.data(), 1000), 7);
  EXPECT_TRUE(failureWasMet());
  EXPECT_TRUE(cases::sameBits(source, before));
  const std::vector<double> cancelling = {1e16, 1.0, -1e16};
  failNextAllocation();
  EXPECT_EQ(api_.receiveVBA(cancelling.data(), 3), 0);
  EXPECT_TRUE(failureWasMet());
}

TEST_F(FailedAllocation, DeliverVBAStillWritesTheReciprocals) {
  std::vector<double> target(1200, -3.0);
  failNextAllocation();
  EXPECT_EQ(api_.deliverVBA(target.data(), 1200), 1000);
  EXPECT_TRUE(failureWasMet());
  std::vector<double> expected = reciprocals(1000);
  expected.resize(1200, -3.0);
  EXPECT_TRUE(cases::sameBits(target, expected));
}

TEST_F(FailedAllocation, CallbacksGetAnEmptyButValidBuffer) {
  const struct {
    const char *name;
    host::TriggerFn trigger;
    int32_t expected;
  } table[] = {{"trigger_writeVBA", api_.trigger_writeVBA, 42},
               {"trigger_readVBA", api_.trigger_readVBA, 0}};
  for (const auto &c : table) {
    SCOPED_TRACE(c.name);
    ProcedureLog log;
    log.toWrite = {5.0};
    log.result = 42;
    cases::ActiveLog active(log);
    failNextAllocation();
    EXPECT_EQ(c.trigger(recordingProcedure, 64), c.expected);
    EXPECT_TRUE(failureWasMet());
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.count, 0);
    EXPECT_NE(log.address, nullptr);
  }
}

TEST_F(FailedAllocation, TheNextCallAllocatesAgain) {
  std::vector<double> target(4);
  failNextAllocation();
  EXPECT_EQ(api_.deliverVBA(target.data(), 4), 4);
  EXPECT_TRUE(failureWasMet());
  ProcedureLog log;
  cases::ActiveLog active(log);
  api_.trigger_writeVBA(recordingProcedure, 8);
  EXPECT_EQ(log.count, 8);
}

} // namespace
