# The host's state around LoadLibrary and FreeLibrary
# (${entry}: the entry routine's name, from CMakeLists.txt), and memory
# that only the process's totals show.
set(host_state WRAPPER host_state_faults.cpp LINK_OPTIONS -Wl,--entry,${entry})
faulty_module(load-ftz-daz ${host_state}
  EXPECT "FAIL  LoadLibrary keeps the host's floating-point state.*: LoadLibrary left the host MXCSR 0x9F[C-F][0-9A-F], not 0x1F[8-B][0-9A-F]")
faulty_module(load-x87-precision ${host_state}
  EXPECT "FAIL  LoadLibrary keeps the host's floating-point state.*: LoadLibrary left the host x87 control word 0x007F, not 0x037F")
faulty_module(load-clears-flags ${host_state}
  EXPECT "FAIL  the copy's LoadLibrary and FreeLibrary, [0-9]+ times each, keep the host's floating-point state: [0-9]+ changes, the first: LoadLibrary cleared the host's sticky MXCSR flags 0x3F .*LoadLibrary left the host x87 status word 0x[0-9A-F]{4}, not 0x[0-9A-F]{2}3F")
faulty_module(load-x87-pushed ${host_state}
  EXPECT "FAIL  LoadLibrary keeps the host's floating-point state.*: LoadLibrary left the host x87 status word 0x3800, not 0x0000.*LoadLibrary left x87 registers in use .tags 0x80, not 0x00.")
faulty_module(free-rounding ${host_state}
  EXPECT "FAIL  FreeLibrary keeps the host's floating-point state.*: FreeLibrary left the host MXCSR 0x3F[0-9A-F]{2}, not 0x1F[0-9A-F]{2}")
faulty_module_tests(free-rounding
  "FAIL  the copy's LoadLibrary and FreeLibrary, [0-9]+ times each, keep the host's floating-point state: [0-9]+ changes, the first: FreeLibrary left the host MXCSR 0x3F[0-9A-F]{2}, not 0x1F[0-9A-F]{2}"
  copy_free_rounding)
faulty_module(load-leak ${host_state} LIBRARIES kernel32
  EXPECT "FAIL  the copy loaded and freed [0-9]+ times more: .*grew by [0-9]+ MB")
faulty_module(hidden-calloc ${host_state} LIBRARIES kernel32
  EXPECT "FAIL  [0-9]+ calls of each operation.*grew by [0-9]+ MB")
