// Loading the library the way a host does: by file name at run time, with
// each export resolved by name (or, on Windows, by ordinal).
#pragma once

#include "dblbridge.h"

#include <string>

namespace host {

using ReceiveFn = int32_t(DBLBRIDGE_CALL *)(const double *, int32_t);
using DeliverFn = int32_t(DBLBRIDGE_CALL *)(double *, int32_t);
using TriggerFn = int32_t(DBLBRIDGE_CALL *)(ArrayCallback, int32_t);

// A loaded module; unloaded when the object goes.
class Module {
public:
  // `file` in UTF-8 (on Windows loaded by its wide name).
  explicit Module(const std::string &file);
  ~Module();
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Why loading failed, in the platform's words, and (on Windows) its code.
  const std::string &error() const { return error_; }
  unsigned long errorCode() const { return errorCode_; }
  // The address of an export, or null when there is none of that name.
  void *symbol(const char *name) const;
#if defined(_WIN32)
  // The address of the export with that ordinal, or null.
  void *ordinal(unsigned short number) const;
#endif

private:
  void *handle_ = nullptr;
  std::string error_;
  unsigned long errorCode_ = 0;
};

// The four operations, resolved by name; a missing one stays null.
struct Exchange {
  ReceiveFn receiveVBA = nullptr;
  DeliverFn deliverVBA = nullptr;
  TriggerFn trigger_writeVBA = nullptr;
  TriggerFn trigger_readVBA = nullptr;

  bool complete() const { return receiveVBA && deliverVBA && trigger_writeVBA && trigger_readVBA; }
};

Exchange resolveExchange(const Module &module);

// Casts an export's address to the function type it is called through.
template <typename Fn> Fn as(void *address) { return reinterpret_cast<Fn>(address); }

} // namespace host
