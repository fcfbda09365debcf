# The pointers and arrays a host hands the module.
faulty_module(null-procedure WRAPPER pointers_faults.cpp
  EXPECT "FAIL  trigger_writeVBA \\(trigger_writeVBA\\(null procedure, 0\\)\\): it crashed")
faulty_module(null-array-read WRAPPER pointers_faults.cpp
  EXPECT "FAIL  receiveVBA \\(receiveVBA\\(null array, 0\\)\\): it crashed")
faulty_module(reads-past-count WRAPPER pointers_faults.cpp
  EXPECT "FAIL  receiveVBA \\(receiveVBA\\(1 read-only elements ending at a no-access page, 1\\)\\): it crashed")
faulty_module(writes-source WRAPPER pointers_faults.cpp
  EXPECT "FAIL  receiveVBA leaves a source of -0.0.*: receiveVBA of .* changed the caller's element 1 from -0 to 0 ")
faulty_module(aligned-loads WRAPPER pointers_faults.cpp
  EXPECT "FAIL  receiveVBA \\(receiveVBA\\(2 elements 8 bytes past a multiple of 16\\)\\): it crashed")
# The stack probe that a large alloca needs is libgcc's.
faulty_module(stack-copy WRAPPER pointers_faults.cpp LIBRARIES gcc
  EXPECT "FAIL  receiveVBA \\(counts .*: receiveVBA\\(array, 1\\) called calloc 0 times.*copied the caller's array onto the stack")
