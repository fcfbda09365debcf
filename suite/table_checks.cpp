// The tables of the module as the linker wrote them into the file (which
// the file checks found sound), and its exports as Windows resolves them.
#include "calls.h"
#include "checks.h"
#include "image.h"
#include "pe_tables.h"
#include "registry.h"
#include "wide_path.h"
#include "windows_error.h"

#include <windows.h>

#include <algorithm>

namespace check {

namespace {

// Sets what the file's tables say against what the loaded image does: the first three checks read
// `tables` alone, the last compares addresses in memory. One Problems list serves all four, so it
// is cleared after each report, or a problem of one check would fail the next as well.
void checkExports(Report &report, const host::Module &module, HMODULE base,
                  const ImageTables &tables) {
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
  for (const Export &e : exports()) {
    expected.push_back(format("%s=%u", e.name, e.ordinal));
  }
  for (const check::NamedExport &named : tables.named) {
    found.push_back(format("%s=%u", named.name.c_str(), named.ordinal));
  }
  // Only `found` is sorted, and the comparison is exact, so exports() must list its entries in the
  // ascending order of these "name=ordinal" strings.
  std::sort(found.begin(), found.end());
  if (found != expected) {
    problems.push_back("it exports " + (found.empty() ? "no names" : join(found, " ")));
  }
  // Counted apart from the names, because an address exported by ordinal alone has no name and
  // would not show up in `found`.
  if (tables.addressCount != 4) {
    problems.push_back(format("its export address table has %u entries", tables.addressCount));
  }
  report.check("exactly four exports " + join(expected, " ") + ", nothing else", problems);

  problems.clear();
  const auto *image = reinterpret_cast<const unsigned char *>(base);
  for (const Export &e : exports()) {
    const void *byOrdinal = module.ordinal(e.ordinal);
    const auto *at = static_cast<const unsigned char *>(e.address);
    // Null comes first: an export found neither by name nor by ordinal gives two equal null
    // pointers, which would pass the next test and be reported as forwarded.
    if (e.address == nullptr) {
      problems.push_back(format("%s is not found by name", e.name));
    } else if (byOrdinal != e.address) {
      // Windows resolves a forwarded export to an address in the other module, so outside this
      // image. The end is exclusive: with a base of 0x10000000 and a size of 0x5000, 0x10004FFF is
      // inside and 0x10005000 is not.
      problems.push_back(format("ordinal %u is not %s", e.ordinal, e.name));
    } else if (at < image || at >= image + tables.imageSize) {
      problems.push_back(format("%s is forwarded to another module", e.name));
    }
  }
  report.check("each export resolves by name and by its ordinal to the same routine of the module",
               problems);
}

void checkImports(Report &report, const ImageTables &tables) {
  // The runtime's names, compared as the loader compares them: the module's
  // name in any case, the function's exactly.
  std::vector<std::string> found;
  // Taken by value, so that lowering the case leaves the tables as they were read. Only the part
  // before '!' changes: "MSVCRT.dll!free" becomes "msvcrt.dll!free", but "msvcrt.dll!Free" keeps
  // its capital and counts as an extra import.
  for (std::string name : tables.importedNames) {
    const size_t bang = name.find('!');
    std::transform(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(bang), name.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    found.push_back(name);
  }
  // std::set_difference needs both ranges sorted. `expected` is written in that order, '_' coming
  // before the small letters, and a name added to it must keep the order.
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {"msvcrt.dll!_msize", "msvcrt.dll!calloc",
                                             "msvcrt.dll!free", "msvcrt.dll!memmove"};
  Problems problems;
  std::vector<std::string> extra, missing;
  // Repeats count: if `found` holds free twice and `expected` once, one free is left over as
  // extra.
  std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                      std::back_inserter(missing));
  if (!extra.empty()) {
    problems.push_back(
        "it also imports " + join(extra, ", ") +
        (tables.imports.size() > 1 ? " (from " + join(tables.imports, ", ") + ")" : std::string()));
  }
  if (!missing.empty()) {
    problems.push_back("it does not import " + join(missing, ", "));
  }
  report.check("imports exactly _msize, calloc, free and memmove, from msvcrt.dll, which every "
               "Windows has",
               problems);
}

void checkRelocations(Report &report, const ImageTables &tables, const pe::LinkedImage &linked) {
  Problems problems;
  // An unread table is told apart first, since its empty address list would say nothing about the
  // module. An empty list then has two causes: no table at all, or a table with bytes but no
  // address in it.
  if (!linked.read) {
    problems.push_back("its base relocation table cannot be read from the file");
  } else if (linked.relocated.empty()) {
    problems.push_back(tables.relocationBytes == 0 ? "it has no base relocation table"
                                                   : "its base relocation table lists no address");
  }
  // Not part of the chain above, so a stripped file can be reported for both its header and its
  // missing table.
  if ((tables.characteristics & IMAGE_FILE_RELOCS_STRIPPED) != 0) {
    problems.push_back("its header says its relocations were stripped");
  }
  const size_t count = linked.relocated.size();
  report.check(format("a base relocation table (%u address%s), from which Windows moves it to "
                      "where address randomisation puts it",
                      static_cast<unsigned>(count), count == 1 ? "" : "es"),
               problems);
}

// Makes one check for each flag, with a Problems list of its own, so that a missing flag fails
// only its own line. The third flag follows the bitness of this program, which is also the
// module's, as a process can load only code of its own bitness.
void checkFlags(Report &report, const ImageTables &tables) {
  const struct {
    WORD flag;
    const char *name;
    const char *what;
  } flags[] = {
    {IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE",
     "address randomisation (ASLR) may place it anywhere"},
    {IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT", "data execution prevention (DEP) is on"},
#if defined(_WIN64)
    {IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA",
     "ASLR chooses from the whole 64-bit address space"},
#else
    {IMAGE_DLLCHARACTERISTICS_NO_SEH, "NO_SEH",
     "it has no exception handlers, and no handler may be found in it"},
#endif
  };
  for (const auto &f : flags) {
    Problems problems;
    if ((tables.dllCharacteristics & f.flag) == 0) {
      problems.push_back(format("its header lacks %s (DllCharacteristics 0x%04X)", f.name,
                                tables.dllCharacteristics));
    }
    report.check(format("%s: %s", f.name, f.what), problems);
  }
}

} // namespace

static void checkTables(Report &report, const host::Module &module, const ModuleFile &file) {
  // Finds the image already loaded and adds no reference to it, so there is nothing to free here.
  // Without a base the exports cannot be placed, and the group ends with this one failure.
  const HMODULE base = GetModuleHandleW(host::widen(file.path()).c_str());
  if (base == nullptr) {
    report.check("its loaded image can be found", {host::windowsError(GetLastError())});
    return;
  }
  const ImageTables &tables = file.tables();
  checkExports(report, module, base, tables);
  checkImports(report, tables);
  checkRelocations(report, tables, file.linked());
  checkFlags(report, tables);
  Problems problems;
  if (tables.resourceBytes != 0) {
    problems.push_back(format("it has a resource directory of %u bytes", tables.resourceBytes));
  }
  report.check("no resources (no version block)", problems);
}

// The run passes a null module once the library is freed, so kLoaded must stay in `needs` for
// `*s.module` to be valid.
const Registered kGroup{{.name = "its tables", .needs = kLoaded, .run = [](const Scope &s) {
                           checkTables(s.report, *s.module, s.file);
                           return Found::kNothing;
                         }}};

} // namespace check
