// The module's file as the run holds it: opened once, before anything
// reads it, and kept open until the run ends, so that others may read it
// but nobody may write, rename or delete it meanwhile; what the checks
// judge is what the loader loads. Its bytes are read once into memory and
// its tables parsed once from them; every check asks this one view.
#pragma once

#include "image.h"
#include "pe_tables.h"

#include <windows.h>

#include <string>
#include <vector>

namespace check {

class ModuleFile {
public:
  // `path` in UTF-8.
  explicit ModuleFile(const std::string &path);
  ~ModuleFile();
  ModuleFile(const ModuleFile &) = delete;
  ModuleFile &operator=(const ModuleFile &) = delete;

  const std::string &path() const { return path_; }
  // What the file is; Missing, Folder or Unreadable (with the reason in
  // words) when it could not be opened and read.
  const FileKind &kind() const { return kind_; }
  const std::vector<unsigned char> &bytes() const { return bytes_; }
  const ImageTables &tables() const { return tables_; }
  const pe::LinkedImage &linked() const { return linked_; }

private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::vector<unsigned char> bytes_;
  FileKind kind_;
  ImageTables tables_;
  pe::LinkedImage linked_;
};

} // namespace check
