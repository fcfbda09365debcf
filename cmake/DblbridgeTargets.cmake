# Compiler settings shared by every target of the project, and the function
# that makes the library (the product, and its test-only twin with an
# allocation seam) for the platform being built.

# Warnings as errors for the project's own code.
function(dblbridge_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                                           -Wsign-conversion -Wshadow -Werror)
endfunction()

# dblbridge_add_library(<name> DEF <file> [SEAM])
#   DEF   the Windows export definition file (ignored elsewhere)
#   SEAM  build the test-only allocation seam into the library
function(dblbridge_add_library name)
  cmake_parse_arguments(ARG "SEAM" "DEF" "" ${ARGN})
  add_library(${name} SHARED ${DBLBRIDGE_EXCHANGE_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include
                                             ${PROJECT_SOURCE_DIR}/src/exchange)
  target_compile_definitions(${name} PRIVATE DBLBRIDGE_BUILDING)
  if(ARG_SEAM)
    target_compile_definitions(${name} PRIVATE DBLBRIDGE_ALLOCATION_SEAM)
  endif()
  # Every addition and quotient rounded to double precision, as written.
  target_compile_options(${name} PRIVATE -ffp-contract=off -fno-exceptions -fno-rtti)
  dblbridge_warnings(${name})

  if(WIN32)
    # A module that imports from msvcrt.dll only: its own entry point, no
    # start files, nothing of libgcc or libstdc++.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/module/entry.cpp ${ARG_DEF})
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_compile_options(${name} PRIVATE -fno-asynchronous-unwind-tables
                                           -fno-stack-protector)
    target_link_options(${name} PRIVATE -nostdlib -nostartfiles -s
                        -Wl,--no-insert-timestamp -Wl,--enable-stdcall-fixup)
    target_link_libraries(${name} PRIVATE msvcrt)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # SSE2 arithmetic rounds every addition to double precision whatever
      # the host left in the x87 control word; the host's stack may be
      # aligned to 4 bytes only.
      target_compile_options(${name} PRIVATE -msse2 -mfpmath=sse -mincoming-stack-boundary=2)
      target_link_options(${name} PRIVATE -Wl,--entry,_dblbridgeEntry@12 -Wl,--no-seh)
    else()
      target_link_options(${name} PRIVATE -Wl,--entry,dblbridgeEntry)
    endif()
  else()
    target_compile_options(${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  endif()
endfunction()
