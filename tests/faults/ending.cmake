# Modules that end the process that loaded them, or print a verdict of
# their own: the checks run in a worker process, and the checker, which
# never loads the module, names the call in which the worker ended
# (${entry}: the entry routine's name, from CMakeLists.txt).
set(ended "the worker process that ran the checks ended")
faulty_module(exits-at-attach WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  LoadLibrary \\(the module's entry routine\\): ${ended} with status 0 before its last check")
faulty_module(exits-at-detach WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  the copy loaded and freed .*: ${ended} with status 0 before its last check")
faulty_module(terminates-at-thread WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  .*: ${ended} with status 0 before its last check")
faulty_module(prints-verdict WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  nothing is written to the host's standard output: the module wrote .VERDICT: PASS")
faulty_module(exits-in-call WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  receiveVBA .*: ${ended} with status 1 before its last check")
faulty_module(unseen-crash WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  receiveVBA .*: ${ended} with an access violation \\(0xC0000005\\) before its last check")
# Hangs in a call with every other thread of the process stopped, the
# worker's own watchdog too: the checker ends the worker.
faulty_module(hangs-unseen WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  receiveVBA .*: the worker process stopped moving for [0-9]+ s and was ended")
# Says on the checker's own channel that every check ran, and ends: the
# checker knows which groups of checks there are.
faulty_module(forges-closing WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  the worker process ran every group of checks and ended as it should: it said it was done, but never began nor skipped")
# Pinned, and hanging at process exit: the worker sends its closing record
# and never ends; the checker ends it.
faulty_module(pinned-exit-hang WRAPPER ending_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  the worker process ran every group of checks and ended as it should: .*it had not ended [0-9]+ s after its last check and was ended")
