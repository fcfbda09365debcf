// What the file is, from its headers and tables alone, before anything
// loads it.
#include "checks.h"
#include "image.h"
#include "module_file.h"

#include <windows.h>

namespace check {

namespace {

std::string fileName(const std::string &path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The parts that the module as built has not, judged before anything of
// it runs: a damaged one is damage; the others would run code of their own
// at load time (TLS callbacks, a runtime host, other modules bound in),
// let two processes share writes, or send a caller into another module.
std::string checkPieces(Report &report, const ImageTables &tables, const std::string &name) {
  Problems damage;
  report.check("each export lies inside its section's VirtualSize", tables.exportsPastSection);
  damage.insert(damage.end(), tables.exportsPastSection.begin(), tables.exportsPastSection.end());
  if (!tables.loadConfigProblem.empty()) {
    report.check("its load configuration directory can be read", {tables.loadConfigProblem});
    damage.push_back(tables.loadConfigProblem);
  } else if (tables.loadConfigBytes != 0) {
    report.note(format("it has a load configuration directory of %u bytes, which the module as "
                       "built has not",
                       tables.loadConfigBytes));
  }
  Problems foreign;
  const struct {
    const char *what;
    const std::vector<std::string> &found;
  } parts[] = {
      {"it has no TLS, delay-import, bound-import or CLR runtime directory (the module as built "
       "has none)",
       tables.foreignDirectories},
      {"no section is shared between processes, and no code section is writable or discardable",
       tables.sectionFlagProblems},
      {"none of its exports is forwarded to another module", tables.forwarded}};
  for (const auto &part : parts) {
    report.check(part.what, part.found);
    foreign.insert(foreign.end(), part.found.begin(), part.found.end());
  }
  if (!damage.empty()) {
    return name + " is damaged (" + join(damage, "; ") +
           "): it is not the module as built, and it was not loaded. Download it again and "
           "compare its SHA-256 with SHA256SUMS (VBA: error 48, Error in loading DLL)";
  }
  if (!foreign.empty()) {
    return name + " has what the module as built never has (" + join(foreign, "; ") +
           "): it is not dblbridge.dll as built, and it was not loaded, so none of it ran. "
           "Download it again and compare its SHA-256 with SHA256SUMS";
  }
  return {};
}

// Whether the headers, the sections and each table fit the file and the
// image, each table judged on its own: a damaged file is reported, and not
// given to the loader, which would follow what it says.
std::string checkSoundness(Report &report, const ImageTables &tables, const std::string &name,
                           uint64_t size) {
  Problems problems;
  if (!tables.headerProblem.empty()) {
    problems.push_back(tables.headerProblem);
  }
  report.check(format("its headers and sections lie inside the file (%llu bytes) and the image",
                      static_cast<unsigned long long>(size)),
               problems);
  if (problems.empty()) {
    const struct {
      const char *table;
      const std::string &problem;
    } parts[] = {{"the export table", tables.exportProblem},
                 {"the import table", tables.importProblem},
                 {"the base relocation table", tables.relocationProblem}};
    for (const auto &part : parts) {
      if (!part.problem.empty()) {
        problems.push_back(std::string(part.table) + ": " + part.problem);
      }
    }
    report.check("its export, import and base relocation tables each lie inside the image and can "
                 "be read",
                 problems);
  }
  if (problems.empty()) {
    return checkPieces(report, tables, name);
  }
  return name + " is damaged (" + join(problems, "; ") +
         "): it is not the module as built. Download it again and compare its SHA-256 with "
         "SHA256SUMS (VBA: error 48, Error in loading DLL)";
}

} // namespace

// The commonest errors, by the code of host::Module's error.
std::string loadErrorHint(unsigned long code) {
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

std::string checkFile(Report &report, const ModuleFile &file) {
  const std::string &path = file.path();
  const std::string name = fileName(path);
  const FileKind &kind = file.kind();
  using Is = FileKind::Is;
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
  return checkSoundness(report, file.tables(), name, kind.size);
}

} // namespace check
