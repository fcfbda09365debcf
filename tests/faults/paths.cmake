# Paths and ranges that small calls never reach: a failed allocation, counts
# past 2^21, 2^24 and 10^6, settings past 1000 elements, threads held inside
# a procedure, time and stack.
faulty_module(heap-sum-zero WRAPPER paths_faults.cpp
  EXPECT "FAIL  receiveVBA of 1, 3, 1000, 1001 and 10\\^5 elements.*with calloc refusing.*: receiveVBA\\(array, 1\\) with calloc refusing returned 0, not 1")
faulty_module(heap-sum-floored WRAPPER paths_faults.cpp
  EXPECT "FAIL  receiveVBA of 1, 3, 1000, 1001 and 10\\^5 elements.*with calloc refusing.*: receiveVBA of .* with calloc refusing returned -[0-9]+, not -[0-9]+")
faulty_module(chunked-copy WRAPPER paths_faults.cpp
  EXPECT "FAIL  receiveVBA at every count 2\\^k - 1, .*: receiveVBA\\(array, 2097153\\) returned 3145727, not 3145729")
faulty_module(float-reciprocals WRAPPER paths_faults.cpp THOROUGH
  EXPECT "FAIL  trigger_writeVBA at every count 2\\^k - 1, .* up to 2\\^25 \\+ 1.*: trigger_writeVBA\\(procedure, 16777217\\) handed [0-9.e-]+ as element 16777217, not 1/16777217")
faulty_module(ftz-left WRAPPER paths_faults.cpp
  EXPECT "FAIL  receiveVBA at every count 2\\^k - 1, .*: receiveVBA\\(array, 1048575\\) left the host x87 0x[0-9A-F]+, MXCSR 0xDF80, not its x87 0x[0-9A-F]+, MXCSR 0x5F80")
faulty_module(big-procedure-settings WRAPPER paths_faults.cpp
  EXPECT "FAIL  trigger_readVBA at every count 2\\^k - 1, .*: trigger_readVBA\\(procedure, 1023\\) ran the procedure in x87 0x[0-9A-F]+, MXCSR 0x1F80, not the host's")
faulty_module(procedure-lock WRAPPER paths_faults.cpp LIBRARIES kernel32
  EXPECT "FAIL  with one thread held inside trigger_writeVBA's, .*: with one thread held inside trigger_writeVBA's procedure, a second thread's calls did not return in [0-9]+ s")
faulty_module_tests(procedure-lock
  "FAIL  two threads in deliverVBA and receiveVBA at once.*: with one thread held inside deliverVBA, the other thread's call did not return in [0-9]+ s"
  procedure_lock_settings)
faulty_module(sleep-above-1000 WRAPPER paths_faults.cpp LIBRARIES kernel32
  EXPECT "FAIL  receiveVBA and each trigger of 2000 and 10\\^6 elements take at most .*: receiveVBA\\(array, 2000\\) took [0-9.]+ ms at best of 5")
faulty_module(quadratic WRAPPER paths_faults.cpp
  EXPECT "FAIL  receiveVBA and each trigger of 2000 and 10\\^6 elements take at most .*: receiveVBA\\(array, 1000000\\) took [0-9.]+ ms at best of 5")
# The stack probe of a large frame is libgcc's.
faulty_module(stack-frame-512k WRAPPER paths_faults.cpp LIBRARIES gcc
  EXPECT "FAIL  deliverVBA \\(deliverVBA of 1000 elements on a thread with 64 KB of its stack left\\): it crashed with exception 0xC00000FD")
if(bits EQUAL 64)
  faulty_module(unwind-names-rsi WRAPPER paths_faults.cpp SOURCES paths_calls_x86_64.S
    EXPECT "FAIL  an exception raised in the procedure, unwound through .*: unwound from the procedure through trigger_writeVBA by the module's unwind information, the caller's RBX, RSI come back with other values")
  faulty_module(no-home-space WRAPPER paths_faults.cpp SOURCES paths_calls_x86_64.S
    EXPECT "FAIL  each trigger calls the procedure with 32 bytes of home space .*: trigger_writeVBA\\(procedure, 3\\) called the procedure without its 32 bytes of home space: at RSP\\+16 of the procedure's entry lies 0x[0-9A-F]+, a return address into the module's code")
endif()
