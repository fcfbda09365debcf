// libFuzzer target: runs the four operations of the native library on arrays
// and counts taken from the fuzzer's bytes and checks every result against
// the reference model, that nothing outside the counted elements is touched
// and that each procedure is called exactly once with the buffer it must
// get. Any mismatch aborts, which libFuzzer reports as a crash.
//
// The input is read from the front; bytes missing at the end read as 0, so
// a short input may still have a long array (of zeros at its end).
//   u16            array length n, taken modulo 2049
//   u8             number of operations m, taken modulo 65
//   m operations   9 bytes each: an operation byte (bits 0-1: which one;
//                  bit 2: pass a null array when nothing may be touched;
//                  bits 3-4: how the count is drawn, see countFrom), a raw
//                  int32 count, and the int32 a procedure returns (unused
//                  by the direct operations)
//   n elements     a kind byte, then that kind's bytes (see nextElement)
// The operations run in turn on the one array, which deliverVBA changes.
#include "dblbridge.h"
#include "reference_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kMaxArray = 2048;
// The callback operations allocate their own buffer; keep it small.
constexpr int32_t kMaxLibraryBuffer = 4096;
constexpr int kMaxOperations = 64;

[[noreturn]] void mismatch(const char *what, long long got, long long expected) {
  std::fprintf(stderr, "dblbridge_fuzz: %s: got %lld, expected %lld\n", what, got, expected);
  std::abort();
}

void expectEqual(const char *what, long long got, long long expected) {
  if (got != expected) {
    mismatch(what, got, expected);
  }
}

void expectSameBits(const char *what, const double *got, const double *expected, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint64_t gotBits = reference::bitsOf(got[i]);
    const uint64_t expectedBits = reference::bitsOf(expected[i]);
    if (gotBits != expectedBits) {
      std::fprintf(stderr, "dblbridge_fuzz: %s: element %zu holds %016llx, expected %016llx\n",
                   what, i, static_cast<unsigned long long>(gotBits),
                   static_cast<unsigned long long>(expectedBits));
      std::abort();
    }
  }
}

class Input {
public:
  Input(const uint8_t *data, size_t size) : data_(data), left_(size) {}

  uint8_t byte() {
    if (left_ == 0) {
      return 0;
    }
    --left_;
    return *data_++;
  }

  uint64_t bytes(int n) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
      value |= static_cast<uint64_t>(byte()) << (8 * i);
    }
    return value;
  }

  int32_t int32() { return static_cast<int32_t>(static_cast<uint32_t>(bytes(4))); }

private:
  const uint8_t *data_;
  size_t left_;
};

// Values where sums and the 32-bit result change behaviour.
constexpr double kSpecials[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    0.0,
    -0.0,
    std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(),
    1e308,
    1e16,
    0.5,
    2147483648.0,          // 2^31
    4294967296.0,          // 2^32
    9223372036854775808.0, // 2^63
    9223372036854774784.0, // the largest double below 2^63
};

// One element of the array, by the kind byte that starts it. Each read of
// the input is a statement of its own, so that the bytes are taken in the
// order written.
double nextElement(Input &in, const std::vector<double> &sofar) {
  const double previous = sofar.empty() ? 0.0 : sofar.back();
  switch (in.byte() % 8) {
  case 0:
  case 1: // any bit pattern
    return reference::fromBits(in.bytes(8));
  case 2: { // a special value, either sign
    const uint8_t pick = in.byte();
    const double value = kSpecials[(pick >> 1) % std::size(kSpecials)];
    return (pick & 1) != 0 ? -value : value;
  }
  case 3: { // a small integer plus a fraction in 1/256
    const auto whole = static_cast<int16_t>(in.bytes(2));
    const uint8_t fraction = in.byte();
    return static_cast<double>(whole) + fraction / 256.0;
  }
  case 4: { // a special value plus a small offset
    const double value = kSpecials[in.byte() % std::size(kSpecials)];
    return value + static_cast<double>(static_cast<int8_t>(in.byte()));
  }
  case 5: // cancels the previous element
    return -previous;
  case 6: // repeats it
    return previous;
  default: // a subnormal
    return reference::fromBits(in.bytes(8) & ((uint64_t{1} << 52) - 1));
  }
}

// What the procedures see and do on a call.
struct Procedure {
  int calls = 0;
  int32_t count = -1;
  bool buffer = false;                        // a non-null address was passed
  bool asExpected = false;                    // the buffer held what it must on entry
  const std::vector<double> *write = nullptr; // trigger_readVBA: values to leave
  std::vector<double> left;                   // what was left in the buffer
  int32_t result = 0;
};

Procedure procedure;

// trigger_writeVBA's procedure: checks that it got the reciprocals.
int32_t DBLBRIDGE_CALL writeProcedure(double *elements, int32_t length) {
  ++procedure.calls;
  procedure.count = length;
  procedure.buffer = elements != nullptr;
  const std::vector<double> expected = reference::reciprocals(length);
  procedure.asExpected =
      length >= 0 && (length == 0 || std::memcmp(elements, expected.data(),
                                                 expected.size() * sizeof(double)) == 0);
  return procedure.result;
}

// trigger_readVBA's procedure: checks that its buffer is zero-filled, then
// leaves the array's leading elements there.
int32_t DBLBRIDGE_CALL readProcedure(double *elements, int32_t length) {
  ++procedure.calls;
  procedure.count = length;
  procedure.buffer = elements != nullptr;
  procedure.asExpected = length >= 0;
  for (int32_t i = 0; i < length; ++i) {
    procedure.asExpected &= reference::bitsOf(elements[i]) == 0;
  }
  const std::vector<double> &values = *procedure.write;
  for (size_t i = 0; i < values.size() && i < static_cast<size_t>(length); ++i) {
    elements[i] = values[i];
  }
  procedure.left.assign(elements, elements + (length > 0 ? length : 0));
  return procedure.result;
}

// The raw count and how to shape it.
struct RawCount {
  int32_t raw;
  uint8_t shape;
};

// A count that never reaches past `bound` elements: by `shape`, the raw
// one if negative and otherwise anything in [0, bound]; one of the 17 up to
// `bound`; one of the 17 around `edge`; or the raw one made negative. The
// last three reach the edges that a random int32 would hardly ever hit.
int32_t countFrom(RawCount count, int32_t bound, int32_t edge) {
  const int64_t raw = count.raw;
  const int64_t near = (raw < 0 ? -raw : raw) % 17;
  int64_t value = raw;
  switch (count.shape % 4) {
  case 0:
    value = raw < 0 ? raw : raw % (int64_t{bound} + 1);
    break;
  case 1:
    value = bound - near;
    break;
  case 2:
    value = edge - 8 + near;
    break;
  default:
    value = raw < 0 ? raw : -1 - raw;
    break;
  }
  return static_cast<int32_t>(value > bound ? bound : value);
}

void checkReceive(const std::vector<double> &array, RawCount raw, bool nullWhenEmpty) {
  const auto n = static_cast<int32_t>(array.size());
  const int32_t count = countFrom(raw, n, n);
  const double *source =
      nullWhenEmpty && reference::countTaken(count) == 0 ? nullptr : array.data();
  const std::vector<double> before = array;
  expectEqual("receiveVBA result", receiveVBA(source, count),
              reference::receivedResult(array.data(), count));
  expectSameBits("receiveVBA changed the source", array.data(), before.data(), array.size());
}

void checkDeliver(std::vector<double> &array, RawCount raw, bool nullWhenEmpty) {
  const auto n = static_cast<int32_t>(array.size());
  // With room for all 1000 any limit is safe; otherwise at most the array.
  const int32_t bound = n >= reference::kDeliverLimit ? INT32_MAX : n;
  const int32_t limit = countFrom(raw, bound, reference::kDeliverLimit);
  const int32_t written = reference::deliveredCount(limit);
  double *target = nullWhenEmpty && written == 0 ? nullptr : array.data();
  const std::vector<double> before = array;
  expectEqual("deliverVBA count", deliverVBA(target, limit), written);
  const std::vector<double> expected = reference::reciprocals(written);
  expectSameBits("deliverVBA reciprocal", array.data(), expected.data(), expected.size());
  expectSameBits("deliverVBA touched beyond its count", array.data() + written,
                 before.data() + written, array.size() - static_cast<size_t>(written));
}

void checkWrite(RawCount raw, int32_t result) {
  const int32_t length = countFrom(raw, kMaxLibraryBuffer, reference::kDeliverLimit);
  procedure = Procedure{};
  procedure.result = result;
  expectEqual("trigger_writeVBA result", trigger_writeVBA(writeProcedure, length), result);
  expectEqual("trigger_writeVBA calls", procedure.calls, 1);
  expectEqual("trigger_writeVBA count", procedure.count, reference::countTaken(length));
  expectEqual("trigger_writeVBA buffer address", procedure.buffer, true);
  expectEqual("trigger_writeVBA buffer held the reciprocals", procedure.asExpected, true);
}

void checkRead(const std::vector<double> &array, RawCount raw, int32_t result) {
  const auto n = static_cast<int32_t>(array.size());
  const int32_t length = countFrom(raw, kMaxLibraryBuffer, n);
  procedure = Procedure{};
  procedure.write = &array;
  procedure.result = result;
  const int32_t got = trigger_readVBA(readProcedure, length);
  expectEqual("trigger_readVBA calls", procedure.calls, 1);
  expectEqual("trigger_readVBA count", procedure.count, reference::countTaken(length));
  expectEqual("trigger_readVBA buffer address", procedure.buffer, true);
  expectEqual("trigger_readVBA buffer was zero-filled", procedure.asExpected, true);
  expectEqual("trigger_readVBA result", got,
              reference::receivedResult(procedure.left.data(),
                                        static_cast<int32_t>(procedure.left.size())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  const auto n = static_cast<int32_t>(in.bytes(2) % (kMaxArray + 1));
  struct Operation {
    uint8_t which;
    int32_t count;
    int32_t result;
  };
  std::vector<Operation> operations(in.byte() % (kMaxOperations + 1));
  for (Operation &op : operations) {
    op.which = in.byte();
    op.count = in.int32();
    op.result = in.int32();
  }
  // Room for exactly n elements, so any access beyond them is caught.
  std::vector<double> array;
  array.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    array.push_back(nextElement(in, array));
  }

  for (const Operation &op : operations) {
    const bool nullWhenEmpty = (op.which & 4) != 0;
    const RawCount count{op.count, static_cast<uint8_t>(op.which >> 3)};
    switch (op.which % 4) {
    case 0:
      checkReceive(array, count, nullWhenEmpty);
      break;
    case 1:
      checkDeliver(array, count, nullWhenEmpty);
      break;
    case 2:
      checkWrite(count, op.result);
      break;
    default:
      checkRead(array, count, op.result);
      break;
    }
  }
  return 0;
}
