# The x87 unit as the module leaves it to the host (x87_faults.cpp).
faulty_module(x87-left-value WRAPPER x87_faults.cpp
  EXPECT "FAIL  deliverVBA leaves the x87 unit empty .*: it left a value on the x87 stack in all its [0-9]+ calls")
faulty_module(x87-pending WRAPPER x87_faults.cpp
  EXPECT "FAIL  deliverVBA leaves the x87 unit empty .*: it left the x87 status word 0x[0-9A-F]+ .IE[A-Z ]*. in all its [0-9]+ calls: an x87 exception (pending|flag set, pending)")
