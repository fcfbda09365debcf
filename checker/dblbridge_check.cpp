// dblbridge-check: run on the machine where Office is to load dblbridge.dll.
// It reads the module's headers, loads it as VBA's Declare does, reads its
// export and import tables, calls the four operations with inputs whose
// results are known, and prints one line per check and a verdict.
// Exit status 0 when every check passes, 1 when any fails, 2 on bad usage.
//
// usage: dblbridge-check [path\to\dblbridge.dll]
//        (default: the dblbridge.dll in the checker's own folder)
#include "image.h"
#include "module.h"

#include <windows.h>

#include <float.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__i386__)
#include "checked_call.h"
#endif

namespace {

#if defined(__i386__)
constexpr int kBits = 32;
#else
constexpr int kBits = 64;
#endif

constexpr int32_t kMaxDelivered = 1000; // the most deliverVBA ever writes
constexpr double kUntouched = -7.25;    // fills arrays the module must not write
constexpr int32_t kNegativeCounts[] = {-1, std::numeric_limits<int32_t>::min()};

std::string format(const char *pattern, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
std::string format(const char *pattern, ...) {
  va_list arguments, again;
  va_start(arguments, pattern);
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  va_end(arguments);
  return text;
}

std::string join(const std::vector<std::string> &parts, const char *separator) {
  std::string joined;
  for (const std::string &part : parts) {
    joined += (joined.empty() ? "" : separator) + part;
  }
  return joined;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first n reciprocals 1/1 .. 1/n, computed here in double precision
// (in SSE2 on 32-bit too, so each is the correctly rounded quotient).
std::vector<double> reciprocals(int32_t n) {
  std::vector<double> values(static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    values[static_cast<size_t>(k - 1)] = 1.0 / static_cast<double>(k);
  }
  return values;
}

// What went wrong in one check; empty when it holds.
using Problems = std::vector<std::string>;

class Report {
public:
  void check(const std::string &what, const Problems &problems) {
    ++checks_;
    if (problems.empty()) {
      std::printf("  ok    %s\n", what.c_str());
    } else {
      ++failures_;
      std::printf("  FAIL  %s: %s\n", what.c_str(), join(problems, "; ").c_str());
    }
  }
  int checks() const { return checks_; }
  int failures() const { return failures_; }

private:
  int checks_ = 0;
  int failures_ = 0;
};

// Said once the checker stops because the module cannot be used at all.
int stop(const std::string &why) {
  std::printf("VERDICT: FAIL - %s\n", why.c_str());
  return 1;
}

// What the checker is doing in the module, for the report of a crash.
const char *g_inModule = nullptr;
std::string g_path;

// --- The procedure handed to the callback operations ----------------------

// What the procedure saw on its calls and does on each. The operations call
// it without context, so it works on this one record.
struct ProcedureLog {
  int calls = 0;
  int32_t count = -1;
  std::vector<double> seen;    // the buffer as it found it (the first few)
  std::vector<double> toWrite; // written into the buffer, up to its count
  int32_t result = 0;          // what it returns
};
ProcedureLog g_log;

void resetLog(std::vector<double> toWrite, int32_t result) {
  g_log = ProcedureLog{};
  g_log.toWrite = std::move(toWrite);
  g_log.result = result;
}

int32_t DBLBRIDGE_CALL procedure(double *elements, int32_t length) {
  ++g_log.calls;
  g_log.count = length;
  g_log.seen.clear();
  if (elements != nullptr && length > 0) {
    const size_t count = static_cast<size_t>(length);
    g_log.seen.assign(elements, elements + std::min<size_t>(count, 16));
    std::copy_n(g_log.toWrite.begin(), std::min(count, g_log.toWrite.size()), elements);
  }
  return g_log.result;
}

// Problems with how the procedure was called: once, with `count` elements.
void expectOneCall(Problems &problems, const char *operation, int32_t count) {
  if (g_log.calls != 1) {
    problems.push_back(format("%s called the procedure %d times", operation, g_log.calls));
  } else if (g_log.count != count) {
    problems.push_back(
        format("%s called the procedure with count %d, not %d", operation, g_log.count, count));
  }
}

// --- The exports ---------------------------------------------------------

struct Export {
  const char *name;
  unsigned short ordinal;
  void *address = nullptr; // resolved by name; null when there is none
  // On 32-bit, what the trampoline saw over all calls.
  int calls = 0;
  int32_t espDelta = 0; // the first nonzero one
  bool registersLost = false;
};

enum : size_t { kDeliver, kReceive, kRead, kWrite };
Export g_exports[] = {
    {"deliverVBA", 1}, {"receiveVBA", 2}, {"trigger_readVBA", 3}, {"trigger_writeVBA", 4}};

// False, with the reason among `problems`, when the export is missing, so
// the call is skipped.
bool present(Problems &problems, size_t which) {
  const Export &e = g_exports[which];
  if (e.address == nullptr) {
    problems.push_back(format("%s is not exported, so not called (VBA: error 453, Can't find DLL "
                              "entry point)",
                              e.name));
  }
  return e.address != nullptr;
}

template <typename A> uintptr_t word(A value) {
  if constexpr (std::is_pointer_v<A>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uint32_t>(value);
  }
}

// Calls an export. On 32-bit it goes through the trampoline, as VBA calls:
// arguments pushed, the callee to remove them and keep EBX, ESI, EDI and EBP.
template <typename Fn, typename A> int32_t invoke(size_t which, A first, int32_t count) {
  Export &e = g_exports[which];
  g_inModule = e.name;
#if defined(__i386__)
  CallCheck seen{-1, 0};
  const int32_t result = checkedCall(e.address, word(first), word(count), &seen);
  ++e.calls;
  if (e.espDelta == 0) {
    e.espDelta = seen.espDelta;
  }
  e.registersLost |= seen.registersKept != 1;
#else
  const int32_t result = host::as<Fn>(e.address)(first, count);
#endif
  g_inModule = nullptr;
  return result;
}

int32_t deliverVBA(double *target, int32_t limit) {
  return invoke<host::DeliverFn>(kDeliver, target, limit);
}
int32_t receiveVBA(const double *source, int32_t length) {
  return invoke<host::ReceiveFn>(kReceive, source, length);
}
int32_t trigger(size_t which, int32_t length) {
  return invoke<host::TriggerFn>(which, static_cast<ArrayCallback>(procedure), length);
}

// --- The module's tables ---------------------------------------------------

void checkTables(Report &report, const host::Module &module, const std::string &path) {
  const HMODULE base = GetModuleHandleA(path.c_str());
  if (base == nullptr) {
    report.check("its loaded image can be found", {format("error %lu", GetLastError())});
    return;
  }
  const check::ImageTables tables = check::readImageTables(base);
  if (!tables.problem.empty()) {
    report.check("its export and import tables can be read", {tables.problem});
  }

  Problems problems;
  if (!tables.hasExports) {
    problems.push_back("it has no export directory");
  } else if (tables.moduleName != "dblbridge.dll") {
    problems.push_back("it names itself " + tables.moduleName);
  }
  report.check("its export directory names the module dblbridge.dll", problems);

  problems.clear();
  if (tables.ordinalBase != 1) {
    problems.push_back(format("the base is %u", tables.ordinalBase));
  }
  report.check("ordinal base 1", problems);

  problems.clear();
  std::vector<std::string> expected, found;
  for (const Export &e : g_exports) {
    expected.push_back(format("%s=%u", e.name, e.ordinal));
  }
  for (const check::NamedExport &named : tables.named) {
    found.push_back(format("%s=%u", named.name.c_str(), named.ordinal));
  }
  std::sort(found.begin(), found.end());
  if (found != expected) {
    problems.push_back("it exports " + (found.empty() ? "no names" : join(found, " ")));
  }
  if (tables.addressCount != 4) {
    problems.push_back(format("its export address table has %u entries", tables.addressCount));
  }
  report.check("exactly four exports " + join(expected, " ") + ", nothing else", problems);

  problems.clear();
  const auto *image = reinterpret_cast<const unsigned char *>(base);
  for (const Export &e : g_exports) {
    const void *byOrdinal = module.ordinal(e.ordinal);
    const auto *at = static_cast<const unsigned char *>(e.address);
    if (e.address == nullptr) {
      problems.push_back(format("%s is not found by name", e.name));
    } else if (byOrdinal != e.address) {
      problems.push_back(format("ordinal %u is not %s", e.ordinal, e.name));
    } else if (at < image || at >= image + tables.imageSize) {
      problems.push_back(format("%s is forwarded to another module", e.name));
    }
  }
  report.check("each export resolves by name and by its ordinal to the same routine of the module",
               problems);

  problems.clear();
  const bool msvcrtOnly =
      std::all_of(tables.imports.begin(), tables.imports.end(), [](const std::string &name) {
        return lstrcmpiA(name.c_str(), "msvcrt.dll") == 0;
      });
  if (!msvcrtOnly) {
    problems.push_back("it imports from " + join(tables.imports, ", "));
  }
  report.check("imports from msvcrt.dll only, which every Windows has", problems);
}

// --- The operations ------------------------------------------------------

void checkDeliver(Report &report) {
  const std::vector<double> expected = reciprocals(kMaxDelivered);
  // A limit of 1000 fills the array; a larger one still gets 1000 only.
  for (const int32_t size : {kMaxDelivered, 5 * kMaxDelivered}) {
    Problems problems;
    const std::string what =
        size == kMaxDelivered
            ? std::string("deliverVBA(1000 elements, limit 1000) writes the exact reciprocals "
                          "1/1 .. 1/1000 and returns 1000")
            : format("deliverVBA(%d elements, limit %d) returns 1000, writes 1/1 .. 1/1000 and "
                     "leaves the last %d untouched",
                     size, size, size - kMaxDelivered);
    if (present(problems, kDeliver)) {
      std::vector<double> array(static_cast<size_t>(size), kUntouched);
      const int32_t result = deliverVBA(array.data(), size);
      if (result != kMaxDelivered) {
        problems.push_back(format("it returned %d", result));
      }
      int inexact = 0, touched = 0;
      for (size_t i = 0; i < array.size(); ++i) {
        const bool written = i < expected.size();
        if (!sameBits(array[i], written ? expected[i] : kUntouched)) {
          if (inexact + touched == 0) {
            problems.push_back(
                format("element %u is %.17g", static_cast<unsigned>(i + 1), array[i]));
          }
          ++(written ? inexact : touched);
        }
      }
      if (inexact != 0) {
        problems.push_back(format("%d of the first 1000 are not exactly 1/k", inexact));
      }
      if (touched != 0) {
        problems.push_back(format("%d past the 1000th were written", touched));
      }
    }
    report.check(what, problems);
  }
}

// receiveVBA's result for `values`, among `problems` when it is not `expected`.
void expectSum(Problems &problems, const std::vector<double> &values, int32_t expected,
               const char *label) {
  const int32_t result = receiveVBA(values.data(), static_cast<int32_t>(values.size()));
  if (result != expected) {
    problems.push_back(format("%s gave %d, not %d", label, result, expected));
  }
}

void checkReceive(Report &report) {
  Problems problems;
  if (present(problems, kReceive)) {
    const std::vector<double> values = reciprocals(kMaxDelivered);
    std::vector<double> array = values;
    expectSum(problems, array, 7, "the sum");
    if (std::memcmp(array.data(), values.data(), values.size() * sizeof(double)) != 0) {
      problems.push_back("it wrote into the caller's array");
    }
  }
  report.check("receiveVBA of the 1000 reciprocals returns 7 (their sum, 7.48..., truncated) and "
               "leaves them as they were",
               problems);

  // Index order in double precision: the 1 is lost in 1e16 + 1, but not
  // once 1e16 - 1e16 has cancelled.
  const auto checkOrder = [&](const std::string &what, Problems order) {
    if (present(order, kReceive)) {
      expectSum(order, {1e16, 1.0, -1e16}, 0, "{1e16, 1, -1e16}");
      expectSum(order, {1e16, -1e16, 1.0}, 1, "{1e16, -1e16, 1}");
    }
    report.check(what, order);
  };
  checkOrder("receiveVBA adds in index order in double precision: {1e16, 1, -1e16} -> 0, "
             "{1e16, -1e16, 1} -> 1",
             {});
#if defined(__i386__)
  // A host may leave the x87 at 64-bit precision; the sums must not change.
  const unsigned int saved = _controlfp(0, 0);
  _controlfp(_PC_64, _MCW_PC);
  Problems setting;
  if ((_controlfp(0, 0) & _MCW_PC) != _PC_64) {
    setting.push_back("the x87 control word would not take 64-bit precision");
  }
  checkOrder("... and so with the x87 control word at 64-bit precision, as some hosts leave it",
             setting);
  _controlfp(saved, _MCW_PC);
#endif

  problems.clear();
  if (present(problems, kReceive)) {
    const struct {
      const char *label;
      double value;
      int32_t expected;
    } table[] = {
        {"2^31", std::ldexp(1.0, 31), std::numeric_limits<int32_t>::min()},
        {"2^32+2.5", std::ldexp(1.0, 32) + 2.5, 2},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"1e19", 1e19, 0},
    };
    for (const auto &row : table) {
      expectSum(problems, {row.value}, row.expected, row.label);
    }
  }
  report.check("receiveVBA of one element keeps the low 32 bits of the truncated sum: 2^31 -> "
               "-2147483648, 2^32+2.5 -> 2, NaN -> 0, 1e19 -> 0",
               problems);
}

void checkTriggers(Report &report) {
  Problems problems;
  if (present(problems, kWrite)) {
    resetLog({}, 42);
    const int32_t result = trigger(kWrite, 4);
    expectOneCall(problems, "it", 4);
    const std::vector<double> expected = reciprocals(4);
    if (g_log.calls == 1 && g_log.count == 4 &&
        !(g_log.seen.size() == 4 &&
          std::memcmp(g_log.seen.data(), expected.data(), 4 * sizeof(double)) == 0)) {
      problems.push_back("the procedure was not given exactly 1, 0.5, 1/3, 0.25");
    }
    if (result != 42) {
      problems.push_back(format("it returned %d, not the procedure's 42", result));
    }
  }
  report.check("trigger_writeVBA(procedure, 4) calls it once with 1, 0.5, 1/3, 0.25 and returns "
               "what it returns (42)",
               problems);

  problems.clear();
  if (present(problems, kRead)) {
    resetLog({2.5, 2.5}, 99);
    const int32_t result = trigger(kRead, 2);
    expectOneCall(problems, "it", 2);
    if (g_log.calls == 1 && g_log.count == 2 &&
        !(g_log.seen.size() == 2 && sameBits(g_log.seen[0], 0.0) && sameBits(g_log.seen[1], 0.0))) {
      problems.push_back("the procedure's buffer was not zero-filled");
    }
    if (result != 5) {
      problems.push_back(format("it returned %d", result));
    }
  }
  report.check("trigger_readVBA(procedure, 2) gives it 2 zeros; it writes 2.5, 2.5 and returns 99; "
               "the result is their sum 5",
               problems);
}

void checkNegativeCounts(Report &report) {
  Problems problems;
  if (present(problems, kDeliver)) {
    for (const int32_t count : kNegativeCounts) {
      std::vector<double> array(4, kUntouched);
      const int32_t result = deliverVBA(array.data(), count);
      if (result != 0 || !std::all_of(array.begin(), array.end(),
                                      [](double x) { return sameBits(x, kUntouched); })) {
        problems.push_back(format("deliverVBA(array, %d) returned %d or wrote", count, result));
      }
    }
  }
  if (present(problems, kReceive)) {
    for (const int32_t count : kNegativeCounts) {
      const std::vector<double> array(4, 1.0);
      const int32_t result = receiveVBA(array.data(), count);
      if (result != 0) {
        problems.push_back(format("receiveVBA(array, %d) returned %d", count, result));
      }
    }
  }
  for (const size_t which : {kWrite, kRead}) {
    if (present(problems, which)) {
      for (const int32_t count : kNegativeCounts) {
        // The procedure's result comes back from trigger_writeVBA only.
        resetLog({2.5}, 17);
        const int32_t result = trigger(which, count);
        const int32_t expected = which == kWrite ? 17 : 0;
        const std::string call = format("%s(procedure, %d)", g_exports[which].name, count);
        expectOneCall(problems, call.c_str(), 0);
        if (result != expected) {
          problems.push_back(format("%s returned %d, not %d", call.c_str(), result, expected));
        }
      }
    }
  }
  report.check("negative counts (-1, -2^31) act as 0: deliverVBA and receiveVBA give 0 and leave "
               "the array alone; each trigger calls its procedure once with count 0",
               problems);
}

#if defined(__i386__)
void checkStackBalance(Report &report) {
  for (const Export &e : g_exports) {
    if (e.calls == 0) {
      continue; // missing: already counted where it was needed
    }
    Problems problems;
    if (e.espDelta < 0) {
      problems.push_back(
          format("it left %d bytes of arguments on the stack, as a routine of the C "
                 "calling convention does (VBA: error 49, Bad DLL calling convention)",
                 -e.espDelta));
    } else if (e.espDelta > 0) {
      problems.push_back(format("it took %d bytes too many off the stack (VBA: error 49, Bad DLL "
                                "calling convention)",
                                e.espDelta));
    }
    if (e.registersLost) {
      problems.push_back("it changed EBX, ESI, EDI or EBP, which VBA expects kept");
    }
    report.check(format("%s keeps the standard calling convention in its %d calls: removes its 8 "
                        "bytes of arguments, keeps EBX ESI EDI EBP",
                        e.name, e.calls),
                 problems);
  }
}
#endif

// --- Crashes -------------------------------------------------------------

Report g_report;

LONG WINAPI reportCrash(EXCEPTION_POINTERS *info) {
  const char *where = g_inModule != nullptr ? g_inModule : "the checker";
  g_report.check(
      where, {format("it crashed with exception 0x%08lX", info->ExceptionRecord->ExceptionCode)});
#if defined(__i386__)
  // A module of the wrong calling convention crashes in the callback
  // operations; what the calls before showed tells why.
  checkStackBalance(g_report);
#endif
  std::printf("VERDICT: FAIL - %s crashed in %s\n", g_path.c_str(), where);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

// What the commonest LoadLibrary errors mean for a module whose headers
// looked right; the code ends the message host::Module gives.
std::string loadErrorHint(const std::string &error) {
  const size_t space = error.find_last_of(' ');
  const unsigned long code = std::strtoul(error.c_str() + space + 1, nullptr, 10);
  switch (code) {
  case ERROR_MOD_NOT_FOUND:
    return ": a DLL that it imports from is missing on this machine";
  case ERROR_BAD_EXE_FORMAT:
    return ": the file is damaged or not a valid module";
  case ERROR_DLL_INIT_FAILED:
    return ": its entry routine refused to load";
  default:
    return "";
  }
}

std::string fileName(const std::string &path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string fullPath(const std::string &path) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

// The dblbridge.dll in the checker's own folder.
std::string besideChecker() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string program(self, length < sizeof self ? length : 0);
  const size_t slash = program.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) +
         "dblbridge.dll";
}

// Checks the file's headers; the reason, in words, when no module of this
// checker's bitness can be loaded from it.
std::string checkFile(Report &report, const std::string &path) {
  const std::string name = fileName(path);
  const check::FileKind kind = check::readFileKind(path);
  using Is = check::FileKind::Is;
  switch (kind.is) {
  case Is::Missing:
    report.check("the file is there", {"there is no such file (VBA: error 53, File not found)"});
    return path + " is not there";
  case Is::Folder:
    report.check("the file is there", {"it is a folder"});
    return path + " is a folder, not a module";
  case Is::Unreadable:
    report.check("the file is there", {"it cannot be read: " + kind.detail});
    return path + " cannot be read: " + kind.detail;
  default:
    report.check(
        format("the file is there (%llu bytes)", static_cast<unsigned long long>(kind.size)), {});
  }

  const std::string what =
      kBits == 32 ? "a 32-bit Windows DLL (PE32, x86), the kind a 32-bit Office loads"
                  : "a 64-bit Windows DLL (PE32+, x64), the kind a 64-bit Office loads";
  switch (kind.is) {
  case Is::NotPe:
    report.check(what, {"it is not a Windows module"});
    return name + " is not a Windows module: " + kind.detail +
           " (VBA: error 48, Error in loading DLL)";
  case Is::Program:
    report.check(what, {"it is a program"});
    return name + " is a program, not a DLL";
  case Is::OtherMachine:
    report.check(what, {format("it is for machine 0x%04X", kind.machine)});
    return name + format(" is a module for machine 0x%04X, neither x86 nor x64: Office cannot "
                         "load it",
                         kind.machine);
  default:
    break;
  }
  if (kind.bits != kBits) {
    report.check(what, {format("it is a %d-bit module", kind.bits)});
    return name + format(" is a %d-bit module; a %d-bit Office (and this %d-bit checker) cannot "
                         "load it - VBA would report error 48 (Error in loading DLL). It is the "
                         "module for %d-bit Office: check it with the %d-bit dblbridge-check.exe",
                         kind.bits, kBits, kBits, kind.bits, kind.bits);
  }
  report.check(what, {});
  return {};
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 2 ||
      (argc == 2 && (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                     std::strcmp(argv[1], "--help") == 0))) {
    std::printf("usage: dblbridge-check [path\\to\\dblbridge.dll]\n"
                "Checks that the module can be loaded and used by a %d-bit Office; without a\n"
                "path, the dblbridge.dll in this program's folder. Exit status 0 when it can.\n",
                kBits);
    return 2;
  }
  g_path = fullPath(argc == 2 ? argv[1] : besideChecker());
  // A broken module is reported here, not in a system dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(reportCrash);
  // Lines as they come, so that a crash report follows what went before.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("dblbridge-check %s (%d-bit) for %s\n", DBLBRIDGE_VERSION, kBits, g_path.c_str());

  Report &report = g_report;
  if (const std::string why = checkFile(report, g_path); !why.empty()) {
    return stop(why);
  }

  g_inModule = "LoadLibrary (the module's entry routine)";
  const host::Module module(g_path);
  g_inModule = nullptr;
  if (!module.loaded()) {
    report.check("LoadLibrary loads it", {module.error()});
    return stop(g_path + " does not load: " + module.error() + loadErrorHint(module.error()) +
                " (VBA: error 48, Error in loading DLL)");
  }
  report.check("LoadLibrary loads it", {});
  for (Export &e : g_exports) {
    e.address = module.symbol(e.name);
  }

  checkTables(report, module, g_path);
  checkDeliver(report);
  checkReceive(report);
  checkTriggers(report);
  checkNegativeCounts(report);
#if defined(__i386__)
  checkStackBalance(report);
#endif

  if (report.failures() != 0) {
    std::printf("VERDICT: FAIL - %d of %d checks failed for %s\n", report.failures(),
                report.checks(), g_path.c_str());
    return 1;
  }
  std::printf("VERDICT: PASS - %s is a sound %d-bit dblbridge.dll\n", g_path.c_str(), kBits);
  return 0;
}
