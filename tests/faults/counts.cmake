# The counts: deliverVBA's limit, elements past 1000, a count of 0, and a
# buffer's size in bytes worked out in 32 bits.
# The heap's check sees the copy for a limit of 0 first.
faulty_module(deliver-limit-zero WRAPPER counts_faults.cpp
  EXPECT "FAIL  deliverVBA \\(limits 0, 3, 1000, 5000\\) takes one block .*: deliverVBA\\(array, 0\\) called memmove 1 times, not 0")
faulty_module(deliver-always-1000 WRAPPER counts_faults.cpp
  EXPECT "FAIL  deliverVBA \\(limits 0, 3, 1000, 5000\\) takes one block .*: deliverVBA\\(array, 0\\) called memmove 1 times, not 0.*deliverVBA\\(array, 3\\) copied 8000 bytes")
faulty_module(cap-1000 WRAPPER counts_faults.cpp
  EXPECT "FAIL  receiveVBA with lengths 0, 1, 3.*: receiveVBA\\(1001 ones, 1001\\) returned 1000, not 1001")
faulty_module_tests(cap-1000
  "FAIL  each trigger with counts 0, 1, 3.*: trigger_writeVBA\\(procedure, 1001\\) called the procedure with count 1000, not 1001"
  cap_1000_triggers)
faulty_module(zero-count-skips WRAPPER counts_faults.cpp
  EXPECT "FAIL  each trigger with counts 0, 1, 3.*: trigger_writeVBA\\(procedure, 0\\) called the procedure 0 times.*trigger_readVBA\\(procedure, 0\\) called the procedure 0 times")
faulty_module(byte-count-32 WRAPPER counts_faults.cpp
  EXPECT "FAIL  each trigger with counts 2\\^28, .*: trigger_readVBA\\(procedure, 536870912\\) told the procedure of 536870912 elements at 0x[0-9A-Fa-f]+, but the module's calloc gave it no block of 4294967296 bytes there \\(its last request was for 0 bytes\\)")
faulty_module(capacity-32 WRAPPER counts_faults.cpp
  EXPECT "FAIL  receiveVBA and each trigger with 1001 elements in blocks .*: receiveVBA\\(array, 1001\\) with _msize saying 2147491656 bytes returned 0, not 1001")
faulty_module_tests(capacity-32
  "FAIL  receiveVBA and each trigger with 1001 elements in blocks .*trigger_readVBA\\(procedure, 1001\\) with _msize saying 2147491656 bytes called the procedure with count -268434455, not 1001"
  capacity_32_read)
