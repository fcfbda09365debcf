// Where Windows placed the module, and a second copy of its file, which the
// loader must place elsewhere and relocate.
#include "calls.h"
#include "checks.h"
#include "expected.h"
#include "pe_tables.h"

#include <windows.h>

#include <cstring>

namespace check {

namespace {

std::string hex(uintptr_t address) {
  return format("0x%0*llX", static_cast<int>(2 * sizeof address),
                static_cast<unsigned long long>(address));
}

// deliverVBA, receiveVBA and both triggers of a loaded copy; the problems.
void useCopy(const host::Exchange &api, Problems &problems) {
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
void loadCopy(const std::string &copy, uintptr_t base, const pe::LinkedImage &linked,
              Problems &problems, std::string &where) {
  const InModule in("a second copy of the module");
  const host::Module second(copy);
  const auto at = reinterpret_cast<uintptr_t>(GetModuleHandleA(copy.c_str()));
  if (!second.loaded()) {
    problems.push_back("it does not load: " + second.error() + loadErrorHint(second.error()));
    return;
  }
  if (at == base) {
    problems.push_back("it was loaded at the same address as the first");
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
  const host::Exchange api = host::resolveExchange(second);
  if (!api.complete()) {
    problems.push_back("it lacks an export");
  } else {
    useCopy(api, problems);
  }
}

} // namespace

void checkPlacement(Report &report, const std::string &path, const std::string &copy,
                    const std::string &copyError) {
  const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleA(path.c_str()));
  const pe::LinkedImage linked = pe::readLinkedImage(path);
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
  if (!copyError.empty()) {
    problems.push_back(copyError);
  } else {
    loadCopy(copy, base, linked, problems, where);
  }
  report.check("a second copy of the file, named otherwise in a temporary folder, loads at another "
               "address" +
                   where + ", every relocated address moved with it, and gives the same results",
               problems);
}

} // namespace check
