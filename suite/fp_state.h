// What a host can see of its thread's floating-point unit, taken before and
// after something that runs the module's entry routine (LoadLibrary,
// FreeLibrary): MXCSR whole, and the x87 control, status
// and tag words. One snapshot, one comparison that names each difference.
#pragma once

#include "fp_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace check {

struct FpState {
  uint32_t mxcsr = 0;
  uint16_t x87Control = 0;
  uint16_t x87Status = 0;
  uint8_t x87Tags = 0; // FXSAVE's abridged tag word: one bit per register in use

  // The calling thread's state, read with FXSAVE (which changes nothing).
  static FpState now();
  // Puts the calling thread back in `this` state: the x87 environment and MXCSR.
  void restore() const;
  fp::Settings settings() const { return {x87Control, mxcsr}; }
};

// What `touch` ("LoadLibrary", say) changed from `before` to `after`, each in
// words ("LoadLibrary left the host MXCSR 0x9FC0, not 0x1F80"): any change
// of MXCSR's controls or of the x87 control word, a sticky flag of either
// that was set and is clear, an x87 exception left pending, the x87
// stack's top or its registers in use. New sticky flags are not a change:
// arithmetic raises them. Empty when nothing changed.
std::vector<std::string> changes(const std::string &touch, const FpState &before,
                                 const FpState &after);

// The state of the thread that runs the suite, taken at its start before
// the module is first loaded.
void recordStartState();
const FpState &startState();

} // namespace check
