# Entry routines that fail at process exit (${entry}: the entry routine's
# name, from CMakeLists.txt); only a process that exits without
# FreeLibrary sees them.
faulty_module(detach-hang WRAPPER exit_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  a process that calls all four operations and exits without FreeLibrary.*: it hung at process exit")
faulty_module(detach-crash WRAPPER exit_faults.cpp
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  a process that calls all four operations and exits without FreeLibrary.*: its entry routine crashed at process exit with exception 0xC0000005")
# An entry routine that hangs at every FreeLibrary: the run's watchdog ends
# it with a FAIL that names the step it hung in.
faulty_module(unload-hang WRAPPER exit_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  the copy loaded and freed .*: it did not return in 30 s \\(a host would hang\\)")
