# The sums: an order other than index order, and flooring for truncation.
faulty_module(lanes-sum WRAPPER sums_faults.cpp
  EXPECT "FAIL  receiveVBA adds 8 to 1001 elements in index order only.*: receiveVBA of \\{2\\^53, 1 x6, -2\\^53\\} returned 5, not 0")
faulty_module(compensated-sum WRAPPER sums_faults.cpp
  EXPECT "FAIL  receiveVBA adds 8 to 1001 elements in index order only.*: receiveVBA of \\{2\\^53, 1 x6, -2\\^53\\} returned 6, not 0")
faulty_module_tests(compensated-sum
  "FAIL  trigger_readVBA adds what the procedure wrote.*: trigger_readVBA of \\{2\\^53, 1 x6, -2\\^53\\} returned 6, not 0"
  compensated_sum_read)
faulty_module(floor-negative WRAPPER sums_faults.cpp
  EXPECT "FAIL  receiveVBA truncates negative fractions toward zero.*: receiveVBA of \\{-2.5\\} returned -3, not -2")
faulty_module_tests(floor-negative
  "FAIL  trigger_readVBA truncates negative fractions toward zero.*trigger_readVBA of \\{-1.5\\} returned -2, not -1"
  floor_negative_read)
faulty_module_tests(lanes-sum
  "FAIL  trigger_readVBA adds what the procedure wrote.*: trigger_readVBA of \\{2\\^53, 1 x6, -2\\^53\\} returned 5, not 0"
  lanes_sum_read)
