// The routines behind the callback exports.
#pragma once

#include "dblbridge.h"

namespace dblbridge {

// Hands `proc` a buffer filled with reciprocals; returns what `proc` returns.
int32_t writeViaCallback(ArrayCallback proc, int32_t length);

// Hands `proc` a zero-filled buffer; returns the truncated sum it leaves.
int32_t readViaCallback(ArrayCallback proc, int32_t length);

} // namespace dblbridge
