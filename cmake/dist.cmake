# Writes <OUTPUT_DIR>/dblbridge-<version>-windows.zip (OUTPUT_DIR is
# <repo>/dist unless given) from the win32 and win64 builds, with a CMake
# package and SHA256SUMS, and checks the zip against its SHA256SUMS. With
# SIGN_PKCS12 and SIGN_PASSWORD_FILE, both modules and both checkers are
# signed first (osslsigncode reads the password from the file), with an
# RFC 3161 time stamp from SIGN_TIMESTAMP_URL when it is given.
# usage: cmake -DSOURCE_DIR=<repo> -DX86_BUILD=<dir> -DX64_BUILD=<dir>
#              [-DOUTPUT_DIR=<dir>] [-DSIGN_PKCS12=<file> -DSIGN_PASSWORD_FILE=<file>
#              [-DSIGN_TIMESTAMP_URL=<url>]] -P dist.cmake
include(CMakePackageConfigHelpers)

# The version is the one that the project declares.
file(READ ${SOURCE_DIR}/CMakeLists.txt top)
string(REGEX MATCH "project\\(dblbridge VERSION ([0-9.]+)" _ "${top}")
set(version ${CMAKE_MATCH_1})
if(NOT version)
  message(FATAL_ERROR "no project version in ${SOURCE_DIR}/CMakeLists.txt")
endif()
if(NOT OUTPUT_DIR)
  set(OUTPUT_DIR ${SOURCE_DIR}/dist)
endif()
if((SIGN_PKCS12 AND NOT SIGN_PASSWORD_FILE) OR (SIGN_PASSWORD_FILE AND NOT SIGN_PKCS12))
  message(FATAL_ERROR "signing needs both SIGN_PKCS12 and SIGN_PASSWORD_FILE")
endif()

set(name dblbridge-${version}-windows)
set(stage ${OUTPUT_DIR}/${name})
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
  stage_file(${build}/src/dblbridge.lib ${arch})
endforeach()
stage_file(${SOURCE_DIR}/include/dblbridge.h include)
stage_file(${SOURCE_DIR}/src/module/dblbridge.def .)
stage_file(${SOURCE_DIR}/vba/DblBridge.bas vba)
stage_file(${SOURCE_DIR}/README.md .)
file(GLOB guides ${SOURCE_DIR}/docs/*.md)
foreach(guide IN LISTS guides)
  stage_file(${guide} docs)
endforeach()
stage_file(${SOURCE_DIR}/LICENSE .)

# The unpacked folder is a CMake package prefix: find_package searches its
# cmake/ folder. Both bitnesses are in it, so the version file does not
# compare the consumer's pointer size.
configure_package_config_file(${SOURCE_DIR}/cmake/dblbridgeZipConfig.cmake.in
                              ${stage}/cmake/dblbridgeConfig.cmake
                              INSTALL_DESTINATION cmake INSTALL_PREFIX ${stage})
write_basic_package_version_file(${stage}/cmake/dblbridgeConfigVersion.cmake VERSION ${version}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

if(SIGN_PKCS12)
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(timestamp "")
  if(SIGN_TIMESTAMP_URL)
    set(timestamp -ts ${SIGN_TIMESTAMP_URL})
  endif()
  foreach(file x86/dblbridge.dll x86/dblbridge-check.exe x64/dblbridge.dll x64/dblbridge-check.exe)
    execute_process(COMMAND ${OSSLSIGNCODE} sign -pkcs12 ${SIGN_PKCS12} -readpass ${SIGN_PASSWORD_FILE}
                            -h sha256 ${timestamp} -in ${stage}/${file} -out ${stage}/${file}.signed
                    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(failed)
      message(FATAL_ERROR "signing ${file} failed:\n${log}")
    endif()
    file(RENAME ${stage}/${file}.signed ${stage}/${file})
  endforeach()
endif()

file(GLOB_RECURSE members RELATIVE ${stage} ${stage}/*)
list(SORT members)
execute_process(COMMAND ${CMAKE_COMMAND} -E sha256sum ${members}
                WORKING_DIRECTORY ${stage} OUTPUT_FILE ${stage}/SHA256SUMS
                COMMAND_ERROR_IS_FATAL ANY)
list(PREPEND members SHA256SUMS)

set(zip ${OUTPUT_DIR}/${name}.zip)
file(REMOVE ${zip})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- ${members}
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})

# What a user unpacks: every file listed in SHA256SUMS, each with its sum.
set(check ${OUTPUT_DIR}/${name}-check)
file(REMOVE_RECURSE ${check})
file(MAKE_DIRECTORY ${check})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${check}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND sha256sum --check --strict --quiet SHA256SUMS
                WORKING_DIRECTORY ${check} RESULT_VARIABLE failed)
file(GLOB_RECURSE unpacked RELATIVE ${check} ${check}/*)
list(REMOVE_ITEM unpacked SHA256SUMS)
file(STRINGS ${check}/SHA256SUMS sums)
list(TRANSFORM sums REPLACE "^[0-9a-f]+  " "")
list(SORT unpacked)
list(SORT sums)
file(REMOVE_RECURSE ${check})
if(failed OR NOT unpacked STREQUAL sums)
  message(FATAL_ERROR "${zip} does not match its SHA256SUMS")
endif()

list(JOIN members "\n  " listing)
message(STATUS "wrote ${zip}, checked against its SHA256SUMS:\n  ${listing}")
