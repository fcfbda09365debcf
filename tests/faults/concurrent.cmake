# The convention broken only in the calls of a later group: an x87 flag left
# set while another thread is in the module (concurrent_faults.cpp).
faulty_module(x87-flag-concurrent WRAPPER concurrent_faults.cpp
  EXPECT "FAIL  the [0-9]+ calls in the checks of threads and the copy loaded again and again kept the convention: .*: deliverVBA's calls in the checks of threads and the copy loaded again and again: it left the x87 status word 0x[0-9A-F]+ .PE. in [0-9]+ of its [0-9]+ calls")
