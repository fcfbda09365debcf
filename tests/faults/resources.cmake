# What the module keeps of the process (${entry}: the entry routine's name,
# from CMakeLists.txt).
faulty_module(handle-per-call WRAPPER resources_faults.cpp LIBRARIES kernel32
  EXPECT "FAIL  2000 calls of each operation, .*: after 2000 calls of each operation the process held [0-9]+ handles more .*: about 1 each")
faulty_module(thread-per-load WRAPPER resources_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  2000 calls of each operation, .*after 20 loads and frees of the copy the process had [0-9]+ threads more")
