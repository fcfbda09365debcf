#include "module.h"

#if defined(_WIN32)
#include "wide_path.h"
#include "windows_error.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

#if defined(_WIN32)

Module::Module(const std::string &file) {
  handle_ = reinterpret_cast<void *>(LoadLibraryW(widen(file).c_str()));
  if (handle_ == nullptr) {
    errorCode_ = GetLastError();
    error_ = "LoadLibrary failed with " + windowsError(errorCode_);
  }
}

Module::~Module() {
  if (handle_ != nullptr) {
    FreeLibrary(static_cast<HMODULE>(handle_));
  }
}

void *Module::symbol(const char *name) const {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void *Module::ordinal(unsigned short number) const {
  return reinterpret_cast<void *>(
      GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(number)));
}

#else

Module::Module(const std::string &file) {
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = dlerror();
  }
}

Module::~Module() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

void *Module::symbol(const char *name) const { return dlsym(handle_, name); }

#endif

Exchange resolveExchange(const Module &module) {
  Exchange api;
  api.receiveVBA = as<ReceiveFn>(module.symbol("receiveVBA"));
  api.deliverVBA = as<DeliverFn>(module.symbol("deliverVBA"));
  api.trigger_writeVBA = as<TriggerFn>(module.symbol("trigger_writeVBA"));
  api.trigger_readVBA = as<TriggerFn>(module.symbol("trigger_readVBA"));
  return api;
}

} // namespace host
