#include "vba_project.h"

#include "ovba_compression.h"
#include "project_encryption.h"

#include <iterator>
#include <regex>
#include <stdexcept>

namespace office {
namespace {

// The Attribute VB_Base values of Excel's document modules.
constexpr const char *workbookBase = "0{00020819-0000-0000-C000-000000000046}";
constexpr const char *worksheetBase = "0{00020820-0000-0000-C000-000000000046}";
// That of every class module, as Excel stores it.
constexpr const char *classBase = "0{FCFB3D2A-A0FA-1068-A738-08002B3371B5}";

// The type libraries that every VBA project saved by Excel references:
// OLE Automation and the Office object library.
struct Reference {
  const char *name;
  const char *libid;
};
constexpr Reference references[] = {
    {"stdole", "*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#"
               "C:\\Windows\\System32\\stdole2.tlb#OLE Automation"},
    {"Office", "*\\G{2DF8D04C-5BFA-101B-BDE5-00AA0044DE52}#2.0#0#"
               "C:\\Program Files\\Common Files\\Microsoft Shared\\OFFICE16\\MSO.DLL#"
               "Microsoft Office 16.0 Object Library"},
};

constexpr std::uint16_t codePage = 1252;
constexpr std::uint32_t lcid = 0x0409;

class Records {
public:
  std::vector<std::uint8_t> bytes;

  void u16(std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  }
  void u32(std::uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  }
  void text(const std::string &value) { bytes.insert(bytes.end(), value.begin(), value.end()); }
  // UTF-16LE of a text in code page 1252's ASCII range.
  void unicode(const std::string &value) {
    for (const char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      u16(c);
    }
  }
  // Id, 32-bit size, data.
  void record(std::uint16_t id, std::uint32_t value) {
    u16(id);
    u32(4);
    u32(value);
  }
  void record16(std::uint16_t id, std::uint16_t value) {
    u16(id);
    u32(2);
    u16(value);
  }
  void textRecord(std::uint16_t id, const std::string &value) {
    u16(id);
    u32(static_cast<std::uint32_t>(value.size()));
    text(value);
  }
  void unicodeRecord(std::uint16_t id, const std::string &value) {
    u16(id);
    u32(static_cast<std::uint32_t>(value.size() * 2));
    unicode(value);
  }
};

void checkName(const std::string &name) {
  if (name.empty() || name.size() > 31) {
    throw std::runtime_error("a VBA name of 1 to 31 characters, not '" + name + "'");
  }
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      throw std::runtime_error("'" + name + "' is not a plain VBA name");
    }
  }
}

} // namespace

std::string projectText(const VbaProject &project) {
  std::string text = "ID=\"" + project.id + "\"\r\n";
  for (const VbaModule &module : project.modules) {
    switch (module.kind) {
    case ModuleKind::Document:
      text += "Document=" + module.name + "/&H00000000\r\n";
      break;
    case ModuleKind::Standard:
      text += "Module=" + module.name + "\r\n";
      break;
    case ModuleKind::Class:
      text += "Class=" + module.name + "\r\n";
      break;
    }
  }
  text += "Name=\"" + project.name + "\"\r\n";
  text += "HelpContextID=\"0\"\r\n";
  text += "VersionCompatible32=\"393222000\"\r\n";
  // Not protected, no password, visible; the seeds are fixed so that the
  // same project gives the same stream.
  text += "CMG=\"" + encryptedHex(project.id, {0, 0, 0, 0}, 0x05) + "\"\r\n";
  text += "DPB=\"" + encryptedHex(project.id, {0}, 0x0B) + "\"\r\n";
  text += "GC=\"" + encryptedHex(project.id, {0xFF}, 0x03) + "\"\r\n";
  text += "\r\n[Host Extender Info]\r\n";
  text += "&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000\r\n";
  text += "\r\n[Workspace]\r\n";
  for (const VbaModule &module : project.modules) {
    text += module.name + "=0, 0, 0, 0, C\r\n";
  }
  return text;
}

std::vector<std::uint8_t> dirRecords(const VbaProject &project) {
  checkName(project.name);
  Records r;
  // PROJECTINFORMATION
  r.record(0x0001, 1); // SysKind: 32-bit Windows; Office of either bitness reads it
  r.record(0x0002, lcid);
  r.record(0x0014, lcid);
  r.record16(0x0003, codePage);
  r.textRecord(0x0004, project.name);
  r.textRecord(0x0005, "");
  r.unicodeRecord(0x0040, "");
  r.textRecord(0x0006, "");
  r.textRecord(0x003D, "");
  r.record(0x0007, 0);
  r.record(0x0008, 0);
  // PROJECTVERSION: its size field is 4 although 6 bytes follow.
  r.u16(0x0009);
  r.u32(4);
  r.u32(1);
  r.u16(0);
  r.textRecord(0x000C, "");
  r.unicodeRecord(0x003C, "");
  // PROJECTREFERENCES
  for (const Reference &reference : references) {
    r.textRecord(0x0016, reference.name);
    r.unicodeRecord(0x003E, reference.name);
    const std::string libid = reference.libid;
    r.u16(0x000D);
    r.u32(static_cast<std::uint32_t>(4 + libid.size() + 6));
    r.u32(static_cast<std::uint32_t>(libid.size()));
    r.text(libid);
    r.u32(0);
    r.u16(0);
  }
  // PROJECTMODULES
  r.u16(0x000F);
  r.u32(2);
  r.u16(static_cast<std::uint16_t>(project.modules.size()));
  r.record16(0x0013, 0xFFFF);
  for (const VbaModule &module : project.modules) {
    checkName(module.name);
    r.textRecord(0x0019, module.name);
    r.unicodeRecord(0x0047, module.name);
    r.textRecord(0x001A, module.name);
    r.unicodeRecord(0x0032, module.name);
    r.textRecord(0x001C, "");
    r.unicodeRecord(0x0048, "");
    r.record(0x0031, 0); // MODULEOFFSET: the source starts the stream
    r.record(0x001E, 0);
    r.record16(0x002C, 0xFFFF);
    r.u16(module.kind == ModuleKind::Standard ? 0x0021 : 0x0022);
    r.u32(0);
    if (isPrivateModule(module.source)) {
      r.u16(0x0028); // MODULEPRIVATE: an id and 4 reserved zero bytes
      r.u32(0);
    }
    r.u16(0x002B);
    r.u32(0);
  }
  r.u16(0x0010);
  r.u32(0);
  return r.bytes;
}

std::vector<Stream> projectStreams(const VbaProject &project) {
  std::vector<Stream> streams;
  const std::string project_text = projectText(project);
  streams.push_back({"PROJECT", {project_text.begin(), project_text.end()}});
  Records wm;
  for (const VbaModule &module : project.modules) {
    wm.text(module.name);
    wm.bytes.push_back(0);
    wm.unicode(module.name);
    wm.u16(0);
  }
  wm.u16(0);
  streams.push_back({"PROJECTwm", wm.bytes});
  // Version 0xFFFF: no compiled code that Office could use, so it compiles
  // the source.
  streams.push_back({"VBA/_VBA_PROJECT", {0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00}});
  streams.push_back({"VBA/dir", ovbaCompress(dirRecords(project))});
  for (const VbaModule &module : project.modules) {
    const auto *text = reinterpret_cast<const std::uint8_t *>(module.source.data());
    streams.push_back({"VBA/" + module.name, ovbaCompress({text, module.source.size()})});
  }
  return streams;
}

namespace {

struct AttributeLine {
  std::string name;
  std::string value;
};

// The Attribute lines that open `text`, and where the code after them starts.
std::vector<AttributeLine> openingAttributes(const std::string &text, std::size_t &codeStart) {
  static const std::regex line("^Attribute (VB_[A-Za-z]+) = ([^\r\n]*)\r\n");
  std::vector<AttributeLine> lines;
  codeStart = 0;
  std::smatch found;
  while (std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(codeStart), text.end(), found,
                           line, std::regex_constants::match_continuous)) {
    lines.push_back({found[1], found[2]});
    codeStart += static_cast<std::size_t>(found.length(0));
  }
  return lines;
}

std::string classSource(const std::string &exported) {
  const std::string end = "\r\nEND\r\n";
  const std::size_t at = exported.find(end);
  if (at == std::string::npos) {
    throw std::runtime_error("a class module's VERSION header without its END line");
  }
  const std::string text = exported.substr(at + end.size());
  std::size_t codeStart = 0;
  const std::vector<AttributeLine> lines = openingAttributes(text, codeStart);
  static const char *const exportedNames[] = {"VB_Name", "VB_GlobalNameSpace", "VB_Creatable",
                                              "VB_PredeclaredId", "VB_Exposed"};
  if (lines.size() != std::size(exportedNames)) {
    throw std::runtime_error("a class module opens with " + std::to_string(lines.size()) +
                             " Attribute lines, not the editor's 5");
  }
  std::string value[std::size(exportedNames)];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].name != exportedNames[i]) {
      throw std::runtime_error("a class module's Attribute line " + std::to_string(i + 1) + " is " +
                               lines[i].name + ", not " + exportedNames[i]);
    }
    value[i] = lines[i].value;
  }
  return "Attribute VB_Name = " + value[0] + "\r\nAttribute VB_Base = \"" + classBase +
         "\"\r\nAttribute VB_GlobalNameSpace = " + value[1] +
         "\r\nAttribute VB_Creatable = " + value[2] +
         "\r\nAttribute VB_PredeclaredId = " + value[3] + "\r\nAttribute VB_Exposed = " + value[4] +
         "\r\nAttribute VB_TemplateDerived = False\r\nAttribute VB_Customizable = False\r\n" +
         text.substr(codeStart);
}

} // namespace

std::string storedSource(const std::string &exported, ModuleKind kind) {
  const std::string header = "VERSION 1.0 CLASS\r\n";
  const bool hasHeader = exported.compare(0, header.size(), header) == 0;
  if (kind == ModuleKind::Class) {
    if (!hasHeader) {
      throw std::runtime_error("a class module without its VERSION 1.0 CLASS header");
    }
    return classSource(exported);
  }
  if (kind == ModuleKind::Document) {
    throw std::runtime_error("a document module's text comes from its part, not a file");
  }
  std::size_t codeStart = 0;
  const std::vector<AttributeLine> lines = openingAttributes(exported, codeStart);
  if (hasHeader || lines.size() != 1 || lines[0].name != "VB_Name") {
    throw std::runtime_error("a standard module opens with its one line Attribute VB_Name");
  }
  return exported;
}

bool isPrivateModule(const std::string &source) {
  static const std::regex statement("^[ \t]*Option[ \t]+Private[ \t]+Module[ \t]*(?:'.*)?\r?$",
                                    std::regex::icase | std::regex::multiline);
  return std::regex_search(source, statement);
}

std::string documentModuleSource(const std::string &name, bool workbook) {
  return "Attribute VB_Name = \"" + name + "\"\r\n" + "Attribute VB_Base = \"" +
         (workbook ? workbookBase : worksheetBase) + "\"\r\n" +
         "Attribute VB_GlobalNameSpace = False\r\n"
         "Attribute VB_Creatable = False\r\n"
         "Attribute VB_PredeclaredId = True\r\n"
         "Attribute VB_Exposed = True\r\n"
         "Attribute VB_TemplateDerived = False\r\n"
         "Attribute VB_Customizable = True\r\n";
}

} // namespace office
