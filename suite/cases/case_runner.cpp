// The table's cases through the four operations, each result checked
// against the reference model.
#include "case_runner.h"

#include "reference_model.h"

#include <cstring>
#include <limits>
#include <sstream>

namespace table {

namespace {

// FNV-1a over the bits of the elements: a digest of an array for the
// output, the same on every platform.
uint64_t digest(const double *elements, size_t count) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (size_t i = 0; i < count; ++i) {
    uint64_t bits = reference::bitsOf(elements[i]);
    for (int byte = 0; byte < 8; ++byte) {
      hash = (hash ^ (bits & 0xff)) * 0x100000001b3u;
      bits >>= 8;
    }
  }
  return hash;
}

uint64_t digest(const std::vector<double> &values) { return digest(values.data(), values.size()); }

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The digest folded to the 32-bit value a procedure returns.
int32_t folded(uint64_t hash) {
  return static_cast<int32_t>(static_cast<uint32_t>(hash ^ (hash >> 32)));
}

std::string hex(uint64_t value) {
  std::string text(16, '0');
  for (size_t i = 16; i-- > 0; value >>= 4) {
    text[i] = "0123456789abcdef"[value & 0xf];
  }
  return text;
}

// What a procedure saw on its calls for the current operation.
struct ProcedureLog {
  int calls = 0;
  int32_t count = -1;
  bool zeroFilled = false;
  const std::vector<double> *toWrite = nullptr;
};

ProcedureLog procedureLog;

// trigger_writeVBA's procedure: returns the digest of the buffer it got.
int32_t DBLBRIDGE_CALL digestProcedure(double *elements, int32_t length) {
  ++procedureLog.calls;
  procedureLog.count = length;
  return folded(digest(elements, static_cast<size_t>(reference::countTaken(length))));
}

// trigger_readVBA's procedure: notes whether its buffer came zero-filled and
// leaves the case's values in it. What it returns must not matter.
int32_t DBLBRIDGE_CALL fillingProcedure(double *elements, int32_t length) {
  ++procedureLog.calls;
  procedureLog.count = length;
  const auto n = static_cast<size_t>(reference::countTaken(length));
  procedureLog.zeroFilled = true;
  for (size_t i = 0; i < n; ++i) {
    procedureLog.zeroFilled = procedureLog.zeroFilled && reference::bitsOf(elements[i]) == 0;
  }
  const std::vector<double> &values = *procedureLog.toWrite;
  for (size_t i = 0; i < n && i < values.size(); ++i) {
    elements[i] = values[i];
  }
  return std::numeric_limits<int32_t>::max();
}

} // namespace

void Checker::expect(const char *what, long long got, long long expected) {
  if (got != expected) {
    mismatches_.push_back(label_ + ": " + what + ": got " + std::to_string(got) + ", expected " +
                          std::to_string(expected));
  }
}

// Values of the model known by hand, so that a wrong model cannot pass
// unnoticed by agreeing with a wrong library.
void checkModel(Checker &check) {
  check.setCase("reference model");
  const struct {
    double value;
    int32_t result;
  } anchors[] = {
      {3.99, 3},
      {-3.99, -3},
      {-0.5, 0},
      {2147483647.0, 2147483647},
      {2147483648.0, std::numeric_limits<int32_t>::min()},
      {-2147483649.0, 2147483647},
      {4294967298.5, 2},
      {4294967295.9, -1},
      {1e18, -1486618624},
      {9223372036854774784.0, -1024},
      {-9223372036854774784.0, 1024},
      {9223372036854775808.0, 0},
      {std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto &anchor : anchors) {
    check.expect("result32", reference::result32(anchor.value), anchor.result);
  }
  const double cancelLast[] = {1e16, 1.0, -1e16};
  const double cancelFirst[] = {1e16, -1e16, 1.0};
  check.expect("cancellation last", reference::receivedResult(cancelLast, 3), 0);
  check.expect("cancellation first", reference::receivedResult(cancelFirst, 3), 1);
  check.expect("1000 reciprocals",
               reference::receivedResult(reference::reciprocals(1000).data(), 1000), 7);
  check.expect("bits of 1/3", static_cast<long long>(reference::bitsOf(reference::reciprocal(3))),
               0x3fd5555555555555);
  check.expect("count -5", reference::deliveredCount(-5), 0);
  check.expect("count 5000", reference::deliveredCount(5000), 1000);
}

namespace {

constexpr size_t kGuard = 4;
// A quiet NaN that no operation makes (a quiet one keeps its bits through
// the x87 stack of a 32-bit build).
constexpr uint64_t kSentinelBits = 0xfff8a5a5a5a5a5a5u;

} // namespace

std::string runCase(const host::Exchange &api, const table::Case &c, size_t index, Checker &check) {
  const auto n = static_cast<int32_t>(c.values.size());
  check.setCase("case " + std::to_string(index) + " (" + c.kind + ", " + std::to_string(n) +
                " elements, count " + std::to_string(c.count) + ")");
  const int32_t expectedSum = reference::receivedResult(c.values.data(), n);

  std::vector<double> source = c.values;
  const int32_t received = api.receiveVBA(source.data(), n);
  check.expect("receiveVBA", received, expectedSum);
  check.expect("receiveVBA left the array as it was", sameBits(source, c.values), true);

  procedureLog = ProcedureLog{};
  procedureLog.toWrite = &c.values;
  const int32_t read = api.trigger_readVBA(fillingProcedure, n);
  check.expect("trigger_readVBA", read, expectedSum);
  check.expect("trigger_readVBA procedure calls", procedureLog.calls, 1);
  check.expect("trigger_readVBA procedure count", procedureLog.count, n);
  check.expect("trigger_readVBA buffer zero-filled", procedureLog.zeroFilled, true);

  // The case's values, then guard elements past whatever may be written.
  const int32_t written = reference::deliveredCount(c.count);
  std::vector<double> target = c.values;
  target.resize((c.values.size() > static_cast<size_t>(written) ? c.values.size()
                                                                : static_cast<size_t>(written)) +
                    kGuard,
                reference::fromBits(kSentinelBits));
  std::vector<double> expectedTarget = reference::reciprocals(written);
  expectedTarget.insert(expectedTarget.end(), target.begin() + written, target.end());
  const int32_t delivered = api.deliverVBA(target.data(), c.count);
  check.expect("deliverVBA", delivered, written);
  check.expect("deliverVBA wrote the reciprocals and nothing past them",
               sameBits(target, expectedTarget), true);

  procedureLog = ProcedureLog{};
  const int32_t wrote = api.trigger_writeVBA(digestProcedure, c.count);
  const int32_t taken = reference::countTaken(c.count);
  check.expect("trigger_writeVBA (digest of the buffer)", wrote,
               folded(digest(reference::reciprocals(taken))));
  check.expect("trigger_writeVBA procedure calls", procedureLog.calls, 1);
  check.expect("trigger_writeVBA procedure count", procedureLog.count, taken);

  std::ostringstream line;
  line << index << ' ' << c.kind << " n=" << n << " count=" << c.count << " receive=" << received
       << " read=" << read << " deliver=" << delivered << " delivered=" << hex(digest(target))
       << " write=" << wrote << '\n';
  return line.str();
}

} // namespace table
