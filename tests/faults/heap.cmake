# The module's use of the runtime's heap.
faulty_module(never-freed WRAPPER heap_faults.cpp
  EXPECT "FAIL  receiveVBA \\(counts .*: receiveVBA\\(array, 0\\) freed the block calloc returned \\([0-9A-Fa-fx]+\\) 0 times, not once")
faulty_module(freed-twice WRAPPER heap_faults.cpp
  EXPECT "FAIL  trigger_readVBA \\(counts .*: trigger_readVBA\\(procedure, 0\\) freed the block calloc returned \\([0-9A-Fa-fx]+\\) 2 times, not once")
faulty_module(static-table WRAPPER heap_faults.cpp
  EXPECT "FAIL  what a procedure writes over its buffer .*: after a procedure wrote 9.5 over its buffer, trigger_writeVBA.procedure, 4. handed the next one 9.5")
faulty_module_tests(static-table
  "FAIL  trigger_writeVBA \\(counts .*: trigger_writeVBA\\(procedure, 0\\) called calloc 0 times.*handed the procedure [0-9A-Fa-fx]+ with count 0, not the block calloc returned"
  static_table_hooked)
# Reads and writes just outside its own block: the heap checks' blocks end
# against a no-access page and have filled bytes before them.
faulty_module(reads-past-block WRAPPER heap_faults.cpp
  EXPECT "FAIL  receiveVBA \\(receiveVBA\\(array, 0\\) with its runtime calls counted\\): it crashed with exception 0xC0000005")
faulty_module(writes-past-block WRAPPER heap_faults.cpp
  EXPECT "FAIL  trigger_writeVBA \\(trigger_writeVBA\\(procedure, 0\\) with its runtime calls counted\\): it crashed with exception 0xC0000005")
faulty_module(writes-before-block WRAPPER heap_faults.cpp
  EXPECT "FAIL  trigger_writeVBA \\(counts .*: trigger_writeVBA\\(procedure, 4\\) wrote outside the 32 bytes of the block calloc returned")
