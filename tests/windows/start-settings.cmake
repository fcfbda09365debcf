# The checker and the suite started as a parent may start them: MXCSR rounding
# up with flush-to-zero and denormals-are-zero, the x87 word rounding up
# (the C runtime's start-up resets that one before main). The launcher and
# a probe that prints what its main began with show that the settings reach
# the child; the product still passes so started, and faulty modules still
# fail with their lines.
add_executable(start_with_settings windows/start_with_settings.cpp)
target_link_libraries(start_with_settings PRIVATE dblbridge_host)
dblbridge_warnings(start_with_settings)
add_executable(settings_probe windows/settings_probe.cpp)
target_link_libraries(settings_probe PRIVATE dblbridge_host)
dblbridge_warnings(settings_probe)

# Rounding up, flush-to-zero, denormals-are-zero, every exception masked;
# x87: every exception masked, 53-bit precision, rounding up.
set(start_mxcsr DFC0)
set(start_x87 0A7F)
set(started ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:start_with_settings> ${start_mxcsr}
            ${start_x87})
add_test(NAME checker.start_settings_reach_the_child
         COMMAND ${started} $<TARGET_FILE:settings_probe>)
set_tests_properties(checker.start_settings_reach_the_child PROPERTIES
  PASS_REGULAR_EXPRESSION "main began with MXCSR 0x${start_mxcsr}, x87 control word 0x037F")

file(RELATIVE_PATH cases_from_bin ${CMAKE_BINARY_DIR}/bin ${DBLBRIDGE_CASES_DIR})
# name|verdict|what the report must say|the file checked
set(table
  "product|PASS|is a sound [0-9]+-bit dblbridge.dll$|$<TARGET_FILE_NAME:dblbridge>"
  "fault_host_rounding|FAIL|FAIL  with the host at SSE rounding up: .*: deliverVBA returned 1000 and wrote other doubles|${cases_from_bin}/host-arithmetic/dblbridge.dll"
  "fault_leaves_mxcsr|FAIL|FAIL  with the host at SSE rounding down: .*: deliverVBA left the host x87 0x[0-9A-F]+, MXCSR 0x1F80, not its|${cases_from_bin}/leaves-mxcsr/dblbridge.dll"
  "fault_load_x87_precision|FAIL|FAIL  LoadLibrary keeps the host's floating-point state.*: LoadLibrary left the host x87 control word 0x007F, not 0x037F|${cases_from_bin}/load-x87-precision/dblbridge.dll"
  "fault_free_rounding|FAIL|FAIL  FreeLibrary keeps the host's floating-point state.*: FreeLibrary left the host MXCSR 0xBF[0-9A-F]{2}, not 0xDF[0-9A-F]{2}|${cases_from_bin}/free-rounding/dblbridge.dll")
foreach(row IN LISTS table)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 verdict)
  list(GET row 2 pattern)
  list(GET row 3 file)
  add_test(NAME checker.started_rounding_up_${name}
           COMMAND ${PROJECT_SOURCE_DIR}/checker/expect-verdict.sh ${verdict} ${pattern}
                   ${started} $<TARGET_FILE:dblbridge_check> ${file}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(checker.started_rounding_up_${name} PROPERTIES TIMEOUT 300)
endforeach()
# The suite's own test program on the product, so started.
add_test(NAME suite.started_rounding_up COMMAND ${started} $<TARGET_FILE:dblbridge_suite_tests>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(suite.started_rounding_up PROPERTIES TIMEOUT 300)
