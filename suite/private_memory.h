// The process's committed private memory, by a walk of its address space:
// every heap's blocks and every VirtualAlloc are in it, whatever route a
// module took to them, and unlike a working set it does not depend on which
// pages were touched.
#pragma once

#include <cstdint>

namespace check {

uint64_t committedPrivateBytes();

} // namespace check
