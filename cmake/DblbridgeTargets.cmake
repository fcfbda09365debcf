# Compiler settings shared by every target of the project, and the function
# that makes the library (the product, and its test-only twin with an
# allocation seam) for the platform being built.

include(GNUInstallDirs)

# Warnings as errors for the project's own code.
function(dblbridge_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                                           -Wsign-conversion -Wshadow -Werror)
endfunction()

# C and C++ callers of a standard-convention export on 32-bit Windows refer
# to it as _name@8. Writes, into <out_var>, a definition in the build tree
# with those names, from which the import libraries map each _name@8 to the
# undecorated export.
function(dblbridge_decorated_def target def out_var)
  file(STRINGS ${def} lines)
  set(decorated "")
  foreach(line IN LISTS lines)
    # Every export takes two 32-bit arguments: 8 bytes.
    string(REGEX REPLACE "^( +)([A-Za-z_]+) (@[0-9]+)$" "\\1\\2@8 \\3" line "${line}")
    string(APPEND decorated "${line}\n")
  endforeach()
  set(implib_def ${CMAKE_CURRENT_BINARY_DIR}/${target}-import.def)
  file(WRITE ${implib_def} "${decorated}")
  set(${out_var} ${implib_def} PARENT_SCOPE)
endfunction()

# The GNU linker's own import library, made from the undecorated definition
# file, lacks the _name@8 names; this one has them, and replaces the
# linker's after every link.
function(dblbridge_stdcall_import_library target implib_def)
  find_program(DBLBRIDGE_DLLTOOL NAMES ${MINGW_TRIPLET}-dlltool REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${DBLBRIDGE_DLLTOOL} --input-def ${implib_def} --kill-at
            --dllname $<TARGET_FILE_NAME:${target}> --output-lib $<TARGET_LINKER_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# <name>.lib beside the GNU import library, for Visual Studio's linker (and
# lld-link). Its members are in the MSVC format, which the x86 linker's
# default /SAFESEH accepts; those of a GNU dlltool library it refuses. On x86
# the definition carries the decorated names and -k binds each to the
# undecorated export; on x64 the names are plain.
function(dblbridge_msvc_import_library target implib_def)
  find_program(DBLBRIDGE_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine -m i386 -k)
  else()
    set(machine -m i386:x86-64)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${DBLBRIDGE_LLVM_DLLTOOL} ${machine} -d ${implib_def}
            -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_FILE_BASE_NAME:${target}>.lib
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# dblbridge_add_library(<name> DEF <file> [SEAM])
#   DEF   the Windows export definition file (ignored elsewhere)
#   SEAM  build the test-only allocation seam into the library
function(dblbridge_add_library name)
  cmake_parse_arguments(ARG "SEAM" "DEF" "" ${ARGN})
  add_library(${name} SHARED ${DBLBRIDGE_EXCHANGE_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                     PRIVATE ${PROJECT_SOURCE_DIR}/src/exchange)
  target_compile_definitions(${name} PRIVATE DBLBRIDGE_BUILDING)
  if(ARG_SEAM)
    target_compile_definitions(${name} PRIVATE DBLBRIDGE_ALLOCATION_SEAM)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/exchange/allocation_seam.cpp)
  endif()
  # Every addition and quotient rounded to double precision, as written.
  target_compile_options(${name} PRIVATE -ffp-contract=off -fno-exceptions -fno-rtti)
  # Copies stay calls of the runtime's overlap-safe memmove: the compiler
  # would otherwise turn a copy out of a fresh heap block into memcpy.
  target_compile_options(${name} PRIVATE -fno-builtin-memmove)
  dblbridge_warnings(${name})

  if(WIN32)
    # A module that imports from msvcrt.dll only: its own entry point, no
    # start files, nothing of libgcc or libstdc++.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/module/entry.cpp ${ARG_DEF})
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_compile_options(${name} PRIVATE -fno-stack-protector)
    target_link_options(${name} PRIVATE -nostdlib -nostartfiles -s
                        -Wl,--no-insert-timestamp -Wl,--enable-stdcall-fixup)
    target_link_libraries(${name} PRIVATE msvcrt)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # SSE2 arithmetic rounds every addition to double precision whatever
      # the host left in the x87 control word; the host's stack may be
      # aligned to 4 bytes only.
      target_compile_options(${name} PRIVATE -msse2 -mfpmath=sse -mincoming-stack-boundary=2)
      # No unwind tables and no handlers: 32-bit Windows unwinds by frame
      # chains, and NO_SEH says there is nothing to look for.
      target_compile_options(${name} PRIVATE -fno-asynchronous-unwind-tables)
      target_link_options(${name} PRIVATE -Wl,--entry,_dblbridgeEntry@12 -Wl,--no-seh)
      dblbridge_decorated_def(${name} ${ARG_DEF} implib_def)
      dblbridge_stdcall_import_library(${name} ${implib_def})
    else()
      # x64 Windows unwinds through a module only by its unwind tables
      # (.pdata), which the compiler emits by default: an exception raised
      # in a procedure, or a crash, then reaches the host's handlers.
      target_link_options(${name} PRIVATE -Wl,--entry,dblbridgeEntry)
      set(implib_def ${ARG_DEF})
    endif()
    dblbridge_msvc_import_library(${name} ${implib_def})
  else()
    target_compile_options(${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  endif()
endfunction()
