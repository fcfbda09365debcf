// What only a Windows host sees of the module: its exports by name and by
// ordinal, its calling convention, the x87 control word a host may leave,
// the loader's notifications and relocations.
#include "exchange_fixture.h"
#include "pe_tables.h"

#include <windows.h>

#include <float.h>
#include <malloc.h>

#include <limits>
#include <string>
#include <thread>
#include <type_traits>

using cases::exchange;
using cases::ProcedureLog;
using cases::productModule;
using cases::recordingProcedure;

namespace {

TEST(Exports, ResolveByNameAndByOrdinal) {
  const char *byOrdinal[] = {"deliverVBA", "receiveVBA", "trigger_readVBA", "trigger_writeVBA"};
  for (unsigned short ordinal = 1; ordinal <= 4; ++ordinal) {
    const char *name = byOrdinal[ordinal - 1];
    SCOPED_TRACE(name);
    void *address = productModule().symbol(name);
    EXPECT_NE(address, nullptr);
    EXPECT_EQ(productModule().ordinal(ordinal), address);
  }
  EXPECT_EQ(productModule().ordinal(5), nullptr);
}

TEST(Exports, InternalAndDecoratedNamesAreNotExported) {
  for (const char *name :
       {"sumDoubles", "writeViaCallback", "readViaCallback", "fillReciprocals", "toResult32",
        "elementCapacity", "_receiveVBA@8", "receiveVBA@8", "_receiveVBA", "_deliverVBA@8",
        "trigger_readVBA@8", "dblbridgeEntry", "DllMain", "dblbridgeFailAllocations"}) {
    EXPECT_EQ(productModule().symbol(name), nullptr) << name;
  }
}

TEST(Exports, AreCaseSensitive) {
  EXPECT_EQ(productModule().symbol("ReceiveVBA"), nullptr);
  EXPECT_EQ(productModule().symbol("receivevba"), nullptr);
}

#if defined(_M_IX86) || defined(__i386__)

TEST(Precision, IndexOrderSumsHoldUnderA64BitX87ControlWord) {
  const unsigned int saved = _controlfp(0, 0);
  _controlfp(_PC_64, _MCW_PC);
  ASSERT_EQ(_controlfp(0, 0) & _MCW_PC, static_cast<unsigned int>(_PC_64));
  // The control word is in force: x87 arithmetic keeps the lost 1.
  volatile long double x87 = 1e16L;
  x87 = x87 + 1.0L;
  x87 = x87 - 1e16L;
  EXPECT_EQ(static_cast<double>(x87), 1.0);

  const double lastCancels[] = {1e16, 1.0, -1e16};
  const double firstCancels[] = {1e16, -1e16, 1.0};
  EXPECT_EQ(exchange().receiveVBA(lastCancels, 3), 0);
  EXPECT_EQ(exchange().receiveVBA(firstCancels, 3), 1);
  ProcedureLog log;
  log.toWrite.assign(lastCancels, lastCancels + 3);
  cases::ActiveLog active(log);
  EXPECT_EQ(exchange().trigger_readVBA(recordingProcedure, 3), 0);
  _controlfp(saved, _MCW_PC);
}

} // namespace

extern "C" int32_t __stdcall recordingProcedureForAsm(double *elements, int32_t length) {
  return recordingProcedure(elements, length);
}

#include "checked_call.h"

// See scrambling_procedure.S.
extern "C" int32_t __stdcall scramblingProcedure(double *elements, int32_t length);
// See stack_offset_probe.S.
extern "C" int32_t __stdcall stackOffsetProbe(uintptr_t, uintptr_t);

namespace {

// The procedures and the exports are called by the standard convention.
static_assert(std::is_same_v<ArrayCallback, int32_t(__stdcall *)(double *, int32_t)>);
static_assert(std::is_same_v<host::ReceiveFn, int32_t(__stdcall *)(const double *, int32_t)>);
static_assert(std::is_same_v<host::TriggerFn, int32_t(__stdcall *)(ArrayCallback, int32_t)>);

uintptr_t word(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }
uintptr_t word(int32_t value) { return static_cast<uint32_t>(value); }

TEST(CallingConvention, EveryExportLeavesTheStackAndRegistersAsVbaExpects) {
  std::vector<double> array = cases::reciprocals(1000);
  ProcedureLog log;
  log.toWrite = {2.5, 2.5};
  log.result = 42;
  cases::ActiveLog active(log);
  const struct {
    const char *name;
    const void *fn;
    uintptr_t a;
    uintptr_t b;
    int32_t expected;
  } table[] = {
      {"deliverVBA", reinterpret_cast<const void *>(exchange().deliverVBA), word(array.data()),
       word(1000), 1000},
      {"receiveVBA", reinterpret_cast<const void *>(exchange().receiveVBA), word(array.data()),
       word(1000), 7},
      {"trigger_writeVBA", reinterpret_cast<const void *>(exchange().trigger_writeVBA),
       word(reinterpret_cast<const void *>(recordingProcedure)), word(4), 42},
      {"trigger_readVBA", reinterpret_cast<const void *>(exchange().trigger_readVBA),
       word(reinterpret_cast<const void *>(recordingProcedure)), word(2), 5},
      {"trigger_writeVBA, scrambling procedure",
       reinterpret_cast<const void *>(exchange().trigger_writeVBA),
       word(reinterpret_cast<const void *>(scramblingProcedure)), word(1000), 42},
      {"trigger_readVBA, scrambling procedure",
       reinterpret_cast<const void *>(exchange().trigger_readVBA),
       word(reinterpret_cast<const void *>(scramblingProcedure)), word(2), 5},
      {"receiveVBA, negative count", reinterpret_cast<const void *>(exchange().receiveVBA),
       word(nullptr), word(-1), 0},
  };
  // On the stack as the test host has it, then with ESP at the export's
  // first instruction 0, 4, 8 and 12 bytes past a multiple of 16: VBA
  // promises 4-byte alignment only.
  const int32_t entryOffsets[] = {-1, 0, 4, 8, 12};
  for (const auto &c : table) {
    for (const int32_t offset : entryOffsets) {
      SCOPED_TRACE(std::string(c.name) + ", entry offset " + std::to_string(offset));
      CallCheck check = host::newCallCheck();
      log.calls = 0;
      const int32_t result =
          offset < 0 ? checkedCall(c.fn, c.a, c.b, &check)
                     : checkedCallAt(c.fn, c.a, c.b, &check, static_cast<uint32_t>(offset));
      EXPECT_EQ(result, c.expected);
      EXPECT_EQ(check.espDelta, 0) << "Bad DLL calling convention";
      EXPECT_EQ(host::registerNames(host::changedRegisters(check)), "");
    }
  }
}

TEST(HeapExhaustion, ARequestBeyondTheAddressSpaceFailsSoftly) {
  // From 2^29 doubles on, a block's size in bytes reaches 2^32 and wraps in
  // a 32-bit size_t: the real heap refuses such requests (were it to take
  // the wrapped size, the block's own reported size would still bound the
  // count), and the procedures are told of no elements at all.
  for (const int32_t length :
       {1 << 29, (1 << 29) + 1, 1 << 30, std::numeric_limits<int32_t>::max()}) {
    for (const auto trigger : {exchange().trigger_writeVBA, exchange().trigger_readVBA}) {
      SCOPED_TRACE(testing::Message()
                   << length
                   << (trigger == exchange().trigger_writeVBA ? " trigger_writeVBA"
                                                              : " trigger_readVBA"));
      ProcedureLog log;
      log.toWrite = {5.0};
      log.result = 12;
      cases::ActiveLog active(log);
      const int32_t expected = trigger == exchange().trigger_writeVBA ? 12 : 0;
      EXPECT_EQ(trigger(recordingProcedure, length), expected);
      EXPECT_EQ(log.calls, 1);
      EXPECT_EQ(log.count, 0);
      EXPECT_NE(log.address, nullptr);
      EXPECT_EQ(_heapchk(), _HEAPOK) << "the heap was written outside a block";
    }
  }
}

TEST(CallingConvention, TheTrampolineSeesAnUnbalancedCall) {
  // A cdecl routine leaves its 8 bytes of arguments behind.
  const auto cdeclRoutine = +[](uintptr_t, uintptr_t) -> int32_t { return 3; };
  CallCheck check = host::newCallCheck();
  EXPECT_EQ(checkedCall(reinterpret_cast<const void *>(cdeclRoutine), 1, 2, &check), 3);
  EXPECT_EQ(check.espDelta, -8);
}

TEST(CallingConvention, TheTrampolineSetsTheEntryOffsetItIsAskedFor) {
  for (const uint32_t offset : {0u, 4u, 8u, 12u}) {
    CallCheck check = host::newCallCheck();
    EXPECT_EQ(checkedCallAt(reinterpret_cast<const void *>(stackOffsetProbe), 1, 2, &check, offset),
              static_cast<int32_t>(offset));
    EXPECT_EQ(check.espDelta, 0);
  }
}

#endif

// The folder of this program, where the modules are.
std::string programFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// A copy of the module under a name of each test's and each run's own, so
// that the test alone decides when it is loaded, even while another run of
// the suite works in the same folder.
class ModuleCopy : public ::testing::Test {
protected:
  void SetUp() override {
    file_ = programFolder() + "dblbridge_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(GetCurrentProcessId()) + ".dll";
    ASSERT_TRUE(CopyFileA((programFolder() + DBLBRIDGE_LIBRARY).c_str(), file_.c_str(), FALSE));
  }
  void TearDown() override { DeleteFileA(file_.c_str()); }
  std::string file_;
};

int32_t deliverAndReceive(const host::Exchange &api) {
  std::vector<double> array(1000);
  return api.deliverVBA(array.data(), 1000) == 1000 ? api.receiveVBA(array.data(), 1000) : -1;
}

TEST_F(ModuleCopy, LoadCallUnloadCyclesChangeNothing) {
  for (int cycle = 0; cycle < 100; ++cycle) {
    {
      host::Module module(file_);
      ASSERT_TRUE(module.loaded()) << module.error();
      ASSERT_EQ(deliverAndReceive(host::resolveExchange(module)), 7) << "cycle " << cycle;
    }
    ASSERT_EQ(GetModuleHandleA(file_.c_str()), nullptr) << "not unloaded in cycle " << cycle;
  }
}

TEST_F(ModuleCopy, WorksWhereverTheLoaderPlacesIt) {
  // With the product already at the preferred base, the copy must be moved
  // and its relocations applied.
  ASSERT_EQ(deliverAndReceive(exchange()), 7);
  host::Module module(file_);
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_NE(GetModuleHandleA(file_.c_str()), GetModuleHandleA(DBLBRIDGE_LIBRARY));
  EXPECT_EQ(deliverAndReceive(host::resolveExchange(module)), 7);
  EXPECT_EQ(deliverAndReceive(exchange()), 7);

  // Every address that the relocation table lists now points where the
  // linker aimed it, measured from where the copy stands.
  const HANDLE file = CreateFileA(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot open " << file_;
  std::vector<unsigned char> bytes;
  std::string error;
  const bool read = pe::readFile(file, bytes, error);
  CloseHandle(file);
  ASSERT_TRUE(read) << error;
  const pe::LinkedImage linked = pe::readLinkedImage(bytes);
  ASSERT_TRUE(linked.read) << "cannot read the tables of " << file_;
  ASSERT_FALSE(linked.relocated.empty()) << "no base relocation table";
  const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleA(file_.c_str()));
  ASSERT_NE(base, linked.preferredBase) << "the copy was not moved";
  for (const pe::LinkedAddress &address : linked.relocated) {
    uintptr_t loaded = 0;
    std::memcpy(&loaded, reinterpret_cast<const void *>(base + address.rva), sizeof(loaded));
    EXPECT_EQ(loaded - base, address.value - linked.preferredBase)
        << "the address at RVA 0x" << std::hex << address.rva << " was not relocated";
  }
}

DWORD WINAPI idleThread(LPVOID) { return 0; }

TEST_F(ModuleCopy, ThreadsStartedAndEndedWhileLoadedChangeNothing) {
  host::Module module(file_);
  ASSERT_TRUE(module.loaded()) << module.error();
  const host::Exchange api = host::resolveExchange(module);
  // Each thread's start and end reaches the module's entry routine.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    std::vector<int32_t> results(8, -1);
    for (size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&api, &results, t] { results[t] = deliverAndReceive(api); });
    }
    for (std::thread &thread : threads) {
      thread.join();
    }
    ASSERT_EQ(results, std::vector<int32_t>(8, 7)) << "round " << round;
  }
  // Threads that never call the module, started and ended around a call.
  HANDLE idle = CreateThread(nullptr, 0, idleThread, nullptr, 0, nullptr);
  ASSERT_NE(idle, nullptr);
  WaitForSingleObject(idle, INFINITE);
  CloseHandle(idle);
  EXPECT_EQ(deliverAndReceive(api), 7);
}

} // namespace
