// What the writer makes one file from: its XML parts, the project's name
// and identifier, the module files and the entries' time.
#pragma once

#include "containers.h"
#include "vba_project.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace office {

struct WorkbookFile {
  std::vector<Part> parts; // the XML parts, [Content_Types].xml first
  VbaProject project;      // the document modules first, then the files'
  std::filesystem::path out;
  std::time_t time = 0;
};

// Reads the writer's command line (see main.cpp) and every file it names.
// Throws with a line that says what is wrong.
WorkbookFile readWorkbookFile(const std::vector<std::string> &arguments);

// Writes the package with the project's streams as xl/vbaProject.bin.
void writeWorkbookFile(const WorkbookFile &file, const std::vector<Stream> &streams);

} // namespace office
