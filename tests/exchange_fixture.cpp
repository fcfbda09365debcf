#include "exchange_fixture.h"

#include <algorithm>

namespace cases {
namespace {
thread_local ProcedureLog *activeLog = nullptr;
} // namespace

const host::Module &productModule() {
  static const host::Module module(DBLBRIDGE_LIBRARY);
  return module;
}

const host::Exchange &exchange() {
  static const host::Exchange api = [] {
    const host::Module &module = productModule();
    if (!module.loaded()) {
      ADD_FAILURE() << "cannot load " << DBLBRIDGE_LIBRARY << ": " << module.error();
      std::abort();
    }
    host::Exchange resolved = host::resolveExchange(module);
    if (!resolved.complete()) {
      ADD_FAILURE() << DBLBRIDGE_LIBRARY << " lacks one of the four exports";
      std::abort();
    }
    return resolved;
  }();
  return api;
}

ActiveLog::ActiveLog(ProcedureLog &log) : previous_(activeLog) { activeLog = &log; }
ActiveLog::~ActiveLog() { activeLog = previous_; }

int32_t DBLBRIDGE_CALL recordingProcedure(double *elements, int32_t length) {
  ProcedureLog &log = *activeLog;
  ++log.calls;
  log.address = elements;
  log.count = length;
  log.seen.assign(elements, elements + std::max(length, 0));
  const size_t n = std::min(log.toWrite.size(), static_cast<size_t>(std::max(length, 0)));
  std::copy_n(log.toWrite.begin(), n, elements);
  return log.result;
}

} // namespace cases
