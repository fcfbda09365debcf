# Entry routines that fail at process exit (${entry}: the entry routine's
# name, from CMakeLists.txt); only a process that exits without
# FreeLibrary sees them.
faulty_module(detach-hang WRAPPER exit_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  a process that calls all four operations and exits without FreeLibrary.*: it hung at process exit")
faulty_module(detach-crash WRAPPER exit_faults.cpp
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  a process that calls all four operations and exits without FreeLibrary.*: its entry routine crashed at process exit with exception 0xC0000005")
faulty_module(detach-null-call WRAPPER exit_faults.cpp
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  a process that calls all four operations and exits without FreeLibrary.*: its entry routine crashed at process exit with exception 0xC0000005")
# An entry routine that hangs at every FreeLibrary: the run's watchdog ends
# it with a FAIL that names the step it hung in.
faulty_module(unload-hang WRAPPER exit_faults.cpp LIBRARIES kernel32
  LINK_OPTIONS -Wl,--entry,${entry}
  EXPECT "FAIL  the copy loaded and freed .*: it did not return in [0-9]+ s \\(a host would hang\\)")

# A module whose entry routine, at process exit, calls a system function
# that raises an access violation in its own code and handles it: the exit
# check holds (the other checks fail on its imports of kernel32).
dblbridge_add_library(exit_handled_elsewhere DEF ${CMAKE_CURRENT_SOURCE_DIR}/faults.def)
target_sources(exit_handled_elsewhere PRIVATE exit_faults.cpp)
target_compile_definitions(exit_handled_elsewhere PRIVATE DBLBRIDGE_EXIT_HANDLED_ELSEWHERE)
target_link_libraries(exit_handled_elsewhere PRIVATE kernel32)
target_link_options(exit_handled_elsewhere PRIVATE -Wl,--entry,${entry})
set_target_properties(exit_handled_elsewhere PROPERTIES OUTPUT_NAME dblbridge
                      RUNTIME_OUTPUT_DIRECTORY ${cases}/exit-handled-elsewhere
                      ARCHIVE_OUTPUT_DIRECTORY ${cases}/exit-handled-elsewhere)
add_test(NAME checker.exit_handled_elsewhere
         COMMAND ${PROJECT_SOURCE_DIR}/checker/expect-verdict.sh FAIL
                 "ok    a process that calls all four operations and exits without FreeLibrary"
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:dblbridge_check>
                 ${cases_from_bin}/exit-handled-elsewhere/dblbridge.dll
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
