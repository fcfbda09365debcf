# kernel32.lib for the programs built without the MSVC runtime, made with
# llvm-dlltool from kernel32.def: the decorated names bound to the plain
# exports on x86, the plain names on x64. Sets KERNEL32_LIB.
find_program(DBLBRIDGE_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(dlltool_machine -m i386 -k)
  set(kernel32_def ${CMAKE_CURRENT_LIST_DIR}/kernel32.def)
else()
  # x64 names carry no argument sizes.
  set(dlltool_machine -m i386:x86-64)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/kernel32.def def)
  string(REGEX REPLACE "@[0-9]+" "" def "${def}")
  set(kernel32_def ${CMAKE_CURRENT_BINARY_DIR}/kernel32-x64.def)
  file(WRITE ${kernel32_def} "${def}")
endif()
set(KERNEL32_LIB ${CMAKE_CURRENT_BINARY_DIR}/kernel32.lib)
add_custom_command(OUTPUT ${KERNEL32_LIB}
  COMMAND ${DBLBRIDGE_LLVM_DLLTOOL} ${dlltool_machine} -d ${kernel32_def} -l ${KERNEL32_LIB}
  DEPENDS ${kernel32_def}
  VERBATIM)
add_custom_target(kernel32_lib DEPENDS ${KERNEL32_LIB})
