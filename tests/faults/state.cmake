# Settings kept between calls or threads.
# A table of reciprocals made once, in the first caller's rounding: only a
# fresh process whose first call rounds up sees it.
faulty_module(cached-table WRAPPER state_faults.cpp
  EXPECT "FAIL  a fresh process.s first call of each operation, with the host rounding up .*: deliverVBA returned 1000 and wrote other doubles .*worked out once, in the first caller.s rounding, and kept")
# The host's MXCSR in one static variable: a second thread's call inside
# the first's hands the first the second's settings.
faulty_module(static-mxcsr WRAPPER state_faults.cpp
  EXPECT "FAIL  two threads in deliverVBA and receiveVBA at once.*: deliverVBA handed the thread held inside it x87 0x[0-9A-F]+, MXCSR 0x[0-9A-F]+, not its own")
# The settings not handed back for counts of 0 and less.
faulty_module(settings-on-empty WRAPPER state_faults.cpp
  EXPECT "FAIL  counts of 0, -1 and -2.31 in every operation.*: deliverVBA.count 0. left the host x87 0x[0-9A-F]+, MXCSR 0x1F80, not its")
# What the procedure set in MXCSR thrown away after it.
faulty_module(drops-procedure-settings WRAPPER state_faults.cpp
  EXPECT "FAIL  a procedure that unmasks every exception and rounds up: .*: trigger_readVBA of .1e16, 1, -1e16. left the host x87 0x[0-9A-F]+, MXCSR 0x[0-9A-F]+, not the procedure's")
