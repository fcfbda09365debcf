// Where Windows placed the module, and a second copy of its file, which the
// loader must place elsewhere and relocate. The copy runs after the first
// image is freed, with the range at the preferred base reserved and
// inaccessible: an absolute address that the relocation table misses still
// points there, and the copy's use of it fails, whatever the table says.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "pe_tables.h"
#include "registry.h"
#include "temp_copy.h"
#include "wide_path.h"

#include <windows.h>

#include <cstring>

namespace check {

namespace {

std::string hex(uintptr_t address) {
  return format("0x%0*llX", static_cast<int>(2 * sizeof address),
                static_cast<unsigned long long>(address));
}

// deliverVBA, receiveVBA and both triggers of a loaded copy; the problems.
void useCopy(const CheckedExchange &api, Problems &problems) {
  std::vector<double> array(kMaxDelivered, kUntouched);
  const int32_t delivered = api.deliverVBA(array.data(), kMaxDelivered);
  const int32_t received = api.receiveVBA(array.data(), kMaxDelivered);
  resetLog({}, 42);
  const int32_t written = api.trigger_writeVBA(procedure, 4);
  const bool handed = sameBits(procedureLog().seen, reciprocals(4));
  resetLog({2.5, 2.5}, 99);
  const int32_t read = api.trigger_readVBA(procedure, 2);
  if (delivered != kMaxDelivered || !sameBits(array, reciprocals(kMaxDelivered)) || received != 7 ||
      written != 42 || !handed || read != 5) {
    problems.push_back(format("its results differ: deliverVBA %d, receiveVBA %d, "
                              "trigger_writeVBA %d%s, trigger_readVBA %d",
                              delivered, received, written, handed ? "" : " (with other doubles)",
                              read));
  }
}

// Loads the copy beside the first and uses it; `where` gets its address.
void loadCopy(const std::string &copy, const pe::LinkedImage &linked, Problems &problems,
              std::string &where) {
  const InModule in("a second copy of the module, with its preferred base reserved (an absolute "
                    "address that its relocations miss points there)");
  const host::Module second(copy);
  const auto at = reinterpret_cast<uintptr_t>(GetModuleHandleW(host::widen(copy).c_str()));
  if (!second.loaded()) {
    problems.push_back("it does not load: " + second.error() + loadErrorHint(second.errorCode()));
    return;
  }
  // The first image is gone; only the reserved preferred base is not free.
  if (at == linked.preferredBase) {
    problems.push_back("it was loaded at " + hex(at) + ", which was not free");
    return;
  }
  where = " (" + hex(at) + ")";
  // Every address that the relocation table lists points where the linker
  // aimed it, measured from where the copy stands.
  int wrong = 0;
  for (const pe::LinkedAddress &address : linked.relocated) {
    uintptr_t loaded = 0;
    std::memcpy(&loaded, reinterpret_cast<const void *>(at + address.rva), sizeof loaded);
    wrong += loaded - at != address.value - linked.preferredBase;
  }
  if (wrong != 0) {
    problems.push_back(format("%d of its %u relocated addresses were not moved with it", wrong,
                              static_cast<unsigned>(linked.relocated.size())));
  }
  const CheckedExchange api(second);
  if (!api.complete()) {
    problems.push_back("it lacks an export");
  } else {
    useCopy(api, problems);
  }
}

} // namespace

static void checkPlacement(Report &report, const ModuleFile &file, uintptr_t base,
                           const std::string &copy, const std::string &copyError) {
  const pe::LinkedImage &linked = file.linked();
  if (base == linked.preferredBase) {
    report.note("Windows loaded it at " + hex(base) +
                ", its preferred base: not moved (so Wine does, and Windows when address "
                "randomisation is off)");
  } else {
    report.note("Windows loaded it at " + hex(base) + ", not at its preferred base " +
                hex(linked.preferredBase) + ": moved, as address randomisation does");
  }

  Problems problems;
  std::string where;
  // The range where the unrelocated addresses point, kept from the loader
  // and from every access while the copy runs.
  void *reserved = VirtualAlloc(reinterpret_cast<void *>(linked.preferredBase), linked.imageSize,
                                MEM_RESERVE, PAGE_NOACCESS);
  if (!copyError.empty()) {
    problems.push_back(copyError);
  } else if (!linked.read || linked.imageSize == 0) {
    problems.push_back("its headers cannot be read");
  } else {
    if (reserved == nullptr) {
      // Something of this machine's lies there: the copy's unrelocated
      // addresses would point into it, and the table's addresses are all
      // that is checked.
      report.note("the range at its preferred base " + hex(linked.preferredBase) +
                  " is taken on this machine; the copy is checked by its relocation table alone");
    }
    loadCopy(copy, linked, problems, where);
  }
  if (reserved != nullptr) {
    VirtualFree(reserved, 0, MEM_RELEASE);
  }
  report.check("a second copy of the file, named otherwise in a temporary folder, loads at another "
               "address" +
                   where + (reserved != nullptr ? " while its preferred base is reserved" : "") +
                   ", every relocated address moved with it, and gives the same results",
               problems);
}

const Registered kGroup{{.name = "a second copy with the preferred base reserved",
                         .needs = kFreed | kSoundHeap | kSoundCalls,
                         .run = [](const Scope &s) {
                           s.copy.unchanged();
                           checkPlacement(s.report, s.file, s.base, s.copy.loadable(),
                                          s.copy.error());
                           return Found::kNothing;
                         }}};

} // namespace check
