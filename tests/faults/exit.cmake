# Entry routines that fail at process exit (${entry}: the entry routine's
# name, from CMakeLists.txt); only a process that exits without
# FreeLibrary sees them.
faulty_module(detach-hang WRAPPER exit_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  a process that calls all four operations and exits without FreeLibrary.*: it hung at process exit")
faulty_module(detach-crash WRAPPER exit_faults.cpp
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  a process that calls all four operations and exits without FreeLibrary.*: its entry routine crashed at process exit with exception 0xC0000005")
