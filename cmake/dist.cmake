# Writes dist/dblbridge-<version>-windows.zip from the win32 and win64 builds.
# usage: cmake -DSOURCE_DIR=<repo> -DX86_BUILD=<dir> -DX64_BUILD=<dir> -P dist.cmake

# The version is the one that the project declares.
file(READ ${SOURCE_DIR}/CMakeLists.txt top)
string(REGEX MATCH "project\\(dblbridge VERSION ([0-9.]+)" _ "${top}")
set(version ${CMAKE_MATCH_1})
if(NOT version)
  message(FATAL_ERROR "no project version in ${SOURCE_DIR}/CMakeLists.txt")
endif()

set(name dblbridge-${version}-windows)
set(stage ${SOURCE_DIR}/dist/${name})
file(REMOVE_RECURSE ${stage})

function(stage_file from to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "missing ${from}: build the win32 and win64 presets first")
  endif()
  file(COPY ${from} DESTINATION ${stage}/${to})
endfunction()

foreach(arch x86 x64)
  if(arch STREQUAL x86)
    set(build ${X86_BUILD})
  else()
    set(build ${X64_BUILD})
  endif()
  stage_file(${build}/bin/dblbridge.dll ${arch})
  stage_file(${build}/bin/dblbridge-check.exe ${arch})
  stage_file(${build}/src/libdblbridge.dll.a ${arch})
endforeach()
stage_file(${SOURCE_DIR}/include/dblbridge.h include)
stage_file(${SOURCE_DIR}/src/module/dblbridge.def .)
stage_file(${SOURCE_DIR}/vba/DblBridge.bas vba)
stage_file(${SOURCE_DIR}/README.md .)
stage_file(${SOURCE_DIR}/LICENSE .)

set(zip ${SOURCE_DIR}/dist/${name}.zip)
file(REMOVE ${zip})
file(GLOB_RECURSE members RELATIVE ${stage} ${stage}/*)
list(SORT members)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- ${members}
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
list(JOIN members "\n  " listing)
message(STATUS "wrote ${zip}:\n  ${listing}")
