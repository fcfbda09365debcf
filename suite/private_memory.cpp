/*
 * Adds up the sizes of committed private regions, stepping with VirtualQuery from the lowest
 * application address to the highest.
 */
#include "private_memory.h"

#include <windows.h>

namespace check {

uint64_t committedPrivateBytes() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const auto *address = static_cast<const char *>(system.lpMinimumApplicationAddress);
  const auto *end = static_cast<const char *>(system.lpMaximumApplicationAddress);
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  while (address < end && VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      total += region.RegionSize;
    }
    const auto *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
    // The address must rise on every pass: a region end that wrapped round would otherwise restart
    // the walk.
    if (next <= address) {
      break;
    }
    address = next;
  }
  return total;
}

} // namespace check
