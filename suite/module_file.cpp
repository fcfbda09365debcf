#include "module_file.h"

#include "wide_path.h"
#include "windows_error.h"

namespace check {

ModuleFile::ModuleFile(const std::string &path) : path_(path) {
  const std::wstring wide = host::widen(path);
  // Shared for reading only: the loader reads it (in this process and in
  // the fresh one), and nobody may change, rename or delete it meanwhile.
  handle_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
      kind_.is = FileKind::Is::Missing;
    } else if (attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind_.is = FileKind::Is::Folder;
    } else {
      kind_.is = FileKind::Is::Unreadable;
      kind_.detail = host::windowsError(error);
    }
    return;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle_, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind_.is = FileKind::Is::Folder;
    return;
  }
  std::string error;
  if (!pe::readFile(handle_, bytes_, error)) {
    kind_.is = FileKind::Is::Unreadable;
    kind_.detail = error;
    return;
  }
  kind_ = readFileKind(bytes_);
  tables_ = readImageTables(bytes_);
  linked_ = pe::readLinkedImage(bytes_);
}

ModuleFile::~ModuleFile() {
  if (handle_ != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_);
  }
}

} // namespace check
