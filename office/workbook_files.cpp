#include "workbook_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace office {
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A module file as the VBA editor exports it: CRLF line ends only, the
// name in its first Attribute line.
VbaModule moduleFrom(const fs::path &path, ModuleKind kind) {
  const std::string text = readFile(path);
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') {
      throw std::runtime_error(path.string() + ": a line that ends without CR LF");
    }
  }
  if (!text.empty() && text.back() != '\n') {
    throw std::runtime_error(path.string() + ": the last line has no CR LF");
  }
  VbaModule module;
  module.kind = kind;
  module.source = storedSource(text, kind);
  std::smatch name;
  static const std::regex first("^Attribute VB_Name = \"([A-Za-z0-9_]+)\"\r\n");
  if (!std::regex_search(module.source, name, first)) {
    throw std::runtime_error(path.string() + ": does not start with Attribute VB_Name = \"...\"");
  }
  module.name = name[1];
  return module;
}

std::string codeName(const std::string &xml, const std::string &element, const fs::path &path) {
  const std::regex pattern("<" + element + "\\b[^>]*\\bcodeName=\"([A-Za-z0-9_]+)\"");
  std::smatch found;
  if (!std::regex_search(xml, found, pattern)) {
    throw std::runtime_error(path.string() + ": no " + element + " with a codeName");
  }
  return found[1];
}

} // namespace

WorkbookFile readWorkbookFile(const std::vector<std::string> &arguments) {
  fs::path partsDir, out;
  VbaProject project;
  long long seconds = -1;
  std::vector<VbaModule> modules;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &option = arguments[i];
    if (i + 1 >= arguments.size()) {
      throw std::runtime_error(option + " needs a value");
    }
    const std::string &value = arguments[++i];
    if (option == "--parts") {
      partsDir = value;
    } else if (option == "--project") {
      project.name = value;
    } else if (option == "--id") {
      project.id = value;
    } else if (option == "--time") {
      seconds = std::stoll(value);
    } else if (option == "--out") {
      out = value;
    } else if (option == "--module") {
      modules.push_back(moduleFrom(value, ModuleKind::Standard));
    } else if (option == "--class") {
      modules.push_back(moduleFrom(value, ModuleKind::Class));
    } else {
      throw std::runtime_error("unknown option " + option);
    }
  }
  static const std::regex guid(
      "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  if (partsDir.empty() || out.empty() || project.name.empty() || modules.empty() ||
      !std::regex_match(project.id, guid) || seconds < 315532800) {
    throw std::runtime_error("usage: dblbridge-office --parts DIR --project NAME --id {GUID} "
                             "--time SECONDS --out FILE (--module F.bas | --class F.cls)...");
  }

  // The parts, [Content_Types].xml first, then in byte order of their names.
  std::vector<Part> parts;
  for (const auto &entry : fs::recursive_directory_iterator(partsDir)) {
    if (entry.is_regular_file()) {
      const std::string data = readFile(entry.path());
      parts.push_back(
          {entry.path().lexically_relative(partsDir).generic_string(), {data.begin(), data.end()}});
    }
  }
  std::sort(parts.begin(), parts.end(), [](const Part &a, const Part &b) {
    if ((a.name == "[Content_Types].xml") != (b.name == "[Content_Types].xml")) {
      return a.name == "[Content_Types].xml";
    }
    return a.name < b.name;
  });

  std::vector<VbaModule> documents;
  for (const Part &part : parts) {
    const std::string xml(part.bytes.begin(), part.bytes.end());
    bool workbook = part.name == "xl/workbook.xml";
    if (workbook || part.name.rfind("xl/worksheets/", 0) == 0) {
      const std::string name =
          codeName(xml, workbook ? "workbookPr" : "sheetPr", partsDir / part.name);
      documents.push_back({name, ModuleKind::Document, documentModuleSource(name, workbook)});
    }
  }
  // The workbook's module first, as Excel lists it.
  std::stable_partition(documents.begin(), documents.end(), [](const VbaModule &m) {
    return m.source.find("00020819") != std::string::npos;
  });
  project.modules = documents;
  project.modules.insert(project.modules.end(), modules.begin(), modules.end());

  return {parts, project, out, static_cast<std::time_t>(seconds)};
}

void writeWorkbookFile(const WorkbookFile &file, const std::vector<Stream> &streams) {
  std::vector<Part> parts = file.parts;
  parts.push_back({"xl/vbaProject.bin", compoundFile(streams)});
  writePackage(file.out.string(), parts, file.time);
}

} // namespace office
