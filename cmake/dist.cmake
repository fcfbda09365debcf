# Writes <OUTPUT_DIR>/dblbridge-<version>-windows.zip (OUTPUT_DIR is
# <repo>/dist unless given) from the win32 and win64 builds, with a CMake
# package and SHA256SUMS, and checks the zip against its SHA256SUMS. Every
# file sits in one folder, dblbridge-<version>/. With SIGN_PKCS12 and
# SIGN_PASSWORD_FILE, both modules and both checkers are signed first
# (osslsigncode reads the password from the file), with an RFC 3161 time
# stamp from SIGN_TIMESTAMP_URL when it is given.
#
# The unsigned zip is the same byte for byte whenever it is made from the
# same commit: its entries carry the commit's time (SOURCE_DATE_EPOCH when
# that is set), in one order, with one set of permissions and no owner.
# Nothing is left in OUTPUT_DIR when a step fails.
# The demo workbook and the add-in are written from the VBA sources by the
# native build's dblbridge-office (OFFICE_WRITER), with the same time as
# every entry.
# usage: cmake -DSOURCE_DIR=<repo> -DX86_BUILD=<dir> -DX64_BUILD=<dir> -DOFFICE_WRITER=<file>
#              [-DOUTPUT_DIR=<dir>] [-DSIGN_PKCS12=<file> -DSIGN_PASSWORD_FILE=<file>
#              [-DSIGN_PKCS12_AS_GIVEN=<name>] [-DSIGN_TIMESTAMP_URL=<url>]] -P dist.cmake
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
find_program(ZIP zip)
if(NOT ZIP)
  message(FATAL_ERROR "zip not found: run cmake/install-deps.sh")
endif()

# The time of every entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
                  RESULT_VARIABLE failed OUTPUT_VARIABLE epoch ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "${SOURCE_DIR} is not a git checkout: set SOURCE_DATE_EPOCH to the "
                        "release's time in seconds since 1970, which every entry of the zip gets")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the entries' time '${epoch}' is not a count of seconds since 1970")
endif()

set(folder dblbridge-${version})
set(name ${folder}-windows)
set(zip ${OUTPUT_DIR}/${name}.zip)
# Everything is made in work/ and only the checked zip leaves it.
set(work ${OUTPUT_DIR}/${name}.partial)
set(stage ${work}/${folder})
if(NOT EXISTS ${OUTPUT_DIR})
  set(made_output_dir TRUE)
endif()
file(REMOVE_RECURSE ${work})
file(REMOVE ${zip})
file(MAKE_DIRECTORY ${stage})

# Stops with `why`, leaving nothing of this run in OUTPUT_DIR.
function(fail why)
  file(REMOVE_RECURSE ${work})
  if(made_output_dir)
    file(REMOVE_RECURSE ${OUTPUT_DIR})
  endif()
  message(FATAL_ERROR "${why}")
endfunction()

function(stage_file from to)
  if(NOT EXISTS ${from})
    fail("missing ${from}: build the win32 and win64 presets first")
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
foreach(module DblBridge.bas DblBridgeDemo.bas DemoPlainVba.bas AddInEntry.bas DblBridgeShared.cls)
  stage_file(${SOURCE_DIR}/vba/${module} vba)
endforeach()
# The Excel files, at the top beside x86\ and x64\, where their macros
# look for the module.
if(NOT OFFICE_WRITER OR NOT EXISTS ${OFFICE_WRITER})
  fail("no dblbridge-office at '${OFFICE_WRITER}': build the linux preset's dblbridge_office_writer")
endif()
include(${SOURCE_DIR}/office/files.cmake)
dblbridge_office_arguments(${SOURCE_DIR} demo_arguments addin_arguments)
foreach(office_file DblBridgeDemo.xlsm DblBridge.xlam)
  if(office_file STREQUAL DblBridgeDemo.xlsm)
    set(arguments ${demo_arguments})
  else()
    set(arguments ${addin_arguments})
  endif()
  execute_process(COMMAND ${OFFICE_WRITER} ${arguments} --time ${epoch} --out ${stage}/${office_file}
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    fail("could not write ${office_file}: ${why}")
  endif()
endforeach()
# The zip's own README, for someone who has the zip and not the source tree,
# names the commit that the zip is made from. The guides for using the
# module are the tree's pages in their zip version (cmake/zip-pages.pl);
# those on building, testing and benchmarking stay in the tree. Every link
# of the zip's pages must lead to a file in the zip, and no page may name a
# command or path of the source tree, beyond the README's one mention of it.
find_program(PERL perl)
if(NOT PERL)
  fail("perl not found: run cmake/install-deps.sh")
endif()
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD RESULT_VARIABLE failed
                OUTPUT_VARIABLE commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  set(source_commit "the source tree of dblbridge ${version}")
else()
  set(source_commit "the source tree of dblbridge ${version}, commit `${commit}`")
endif()
# Where the source is and whom to tell about a security problem, as the
# publisher set it in both Windows builds (DBLBRIDGE_CONTACT), whose
# checkers print it: written in the pages with every punctuation character
# escaped, so that it shows as given and never becomes markup.
include(${SOURCE_DIR}/cmake/contact.cmake)
foreach(build ${X86_BUILD} ${X64_BUILD})
  if(NOT EXISTS ${build}/contact.txt)
    fail("no ${build}/contact.txt: configure the win32 and win64 presets again")
  endif()
  file(READ ${build}/contact.txt build_contact)
  if(DEFINED contact AND NOT build_contact STREQUAL contact)
    fail("the win32 and win64 builds have different DBLBRIDGE_CONTACT values: '${contact}', "
         "'${build_contact}'")
  endif()
  set(contact "${build_contact}")
endforeach()
dblbridge_contact_error("${contact}" contact_error)
if(contact_error)
  fail("DBLBRIDGE_CONTACT cannot be used: ${contact_error}")
endif()
string(REGEX REPLACE "([!-/:-@[-`{-~])" "\\\\\\1" contact_markdown "${contact}")
configure_file(${SOURCE_DIR}/cmake/zip-README.md.in ${stage}/README.md @ONLY)
file(MAKE_DIRECTORY ${stage}/docs)
foreach(guide vba.md c-and-cpp.md contract.md administrators.md)
  execute_process(COMMAND ${PERL} ${SOURCE_DIR}/cmake/zip-pages.pl render ${SOURCE_DIR}/docs/${guide}
                          ${stage}/docs/${guide}
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    fail("the zip's ${guide}: ${why}")
  endif()
  # (Spelt in two halves: this script runs without policies, under which
  # CMake would read the whole placeholder as a variable reference.)
  file(READ ${stage}/docs/${guide} page)
  string(CONCAT placeholder "@contact" "_markdown@")
  string(REPLACE "${placeholder}" "${contact_markdown}" page "${page}")
  file(WRITE ${stage}/docs/${guide} "${page}")
endforeach()
stage_file(${SOURCE_DIR}/LICENSE .)
execute_process(COMMAND ${PERL} ${SOURCE_DIR}/cmake/zip-pages.pl check ${stage}
                RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  fail("the zip's pages are not the zip's own:\n${why}")
endif()
# Each page also as HTML, for Windows, which shows Markdown as plain text;
# and README.txt, which Notepad opens, to say which page is whose.
find_program(CMARK_GFM cmark-gfm)
if(NOT CMARK_GFM)
  fail("cmark-gfm not found: run cmake/install-deps.sh")
endif()
execute_process(COMMAND ${PERL} ${SOURCE_DIR}/cmake/zip-html.pl ${CMARK_GFM} ${stage}
                RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  fail("the zip's HTML pages: ${why}")
endif()
configure_file(${SOURCE_DIR}/cmake/zip-README.txt.in ${stage}/README.txt @ONLY NEWLINE_STYLE CRLF)

# The unpacked folder is a CMake package prefix: find_package searches its
# cmake/ folder. Both bitnesses are in it, so the version file does not
# compare the consumer's pointer size.
configure_package_config_file(${SOURCE_DIR}/cmake/dblbridgeZipConfig.cmake.in
                              ${stage}/cmake/dblbridgeConfig.cmake
                              INSTALL_DESTINATION cmake INSTALL_PREFIX ${stage})
write_basic_package_version_file(${stage}/cmake/dblbridgeConfigVersion.cmake VERSION ${version}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

set(signed x86/dblbridge.dll x86/dblbridge-check.exe x64/dblbridge.dll x64/dblbridge-check.exe)
if(SIGN_PKCS12)
  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    fail("osslsigncode not found: run cmake/install-deps.sh")
  endif()
  set(timestamp "")
  if(SIGN_TIMESTAMP_URL)
    set(timestamp -ts ${SIGN_TIMESTAMP_URL})
  endif()
  foreach(file IN LISTS signed)
    execute_process(COMMAND ${OSSLSIGNCODE} sign -pkcs12 ${SIGN_PKCS12} -readpass ${SIGN_PASSWORD_FILE}
                            -h sha256 ${timestamp} -in ${stage}/${file} -out ${stage}/${file}.signed
                    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(failed)
      fail("signing ${file} failed, nothing written to ${OUTPUT_DIR}:\n${log}")
    endif()
    file(RENAME ${stage}/${file}.signed ${stage}/${file})
  endforeach()
  list(JOIN signed ", " listing)
  if(SIGN_TIMESTAMP_URL)
    set(stamped "time-stamped by ${SIGN_TIMESTAMP_URL}")
  else()
    set(stamped "without a time stamp")
  endif()
  # The certificate as the user named it (the Makefile passes its absolute
  # path to work with).
  if(NOT SIGN_PKCS12_AS_GIVEN)
    set(SIGN_PKCS12_AS_GIVEN ${SIGN_PKCS12})
  endif()
  message(STATUS "signed with ${SIGN_PKCS12_AS_GIVEN}, ${stamped}: ${listing}")
else()
  message(STATUS "not signed: no SIGN_PKCS12 given")
endif()

file(GLOB_RECURSE sums_of RELATIVE ${stage} ${stage}/*)
list(SORT sums_of)
execute_process(COMMAND ${CMAKE_COMMAND} -E sha256sum ${sums_of}
                WORKING_DIRECTORY ${stage} OUTPUT_FILE ${stage}/SHA256SUMS RESULT_VARIABLE failed)
if(failed)
  fail("could not write SHA256SUMS")
endif()

# The entries: every folder before what it holds, in byte order of their
# names, all with the same time and permissions, and with no owner or other
# extra fields (zip -X). The zone is fixed because zip keeps local time.
file(CHMOD_RECURSE ${stage} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
file(GLOB_RECURSE entries LIST_DIRECTORIES TRUE RELATIVE ${work} ${stage}/*)
list(APPEND entries ${folder})
list(SORT entries)
execute_process(COMMAND touch -h -d @${epoch} ${entries} WORKING_DIRECTORY ${work}
                RESULT_VARIABLE failed)
if(failed)
  fail("could not set the entries' time")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP} -X -q ${work}/${name}.zip ${entries}
                WORKING_DIRECTORY ${work} RESULT_VARIABLE failed)
if(failed)
  fail("zip failed")
endif()

# What a user unpacks: every file listed in SHA256SUMS, each with its sum.
set(check ${work}/check)
file(MAKE_DIRECTORY ${check})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${work}/${name}.zip WORKING_DIRECTORY ${check}
                RESULT_VARIABLE failed)
if(failed)
  fail("cannot unpack ${work}/${name}.zip")
endif()
file(GLOB top RELATIVE ${check} ${check}/*)
if(NOT top STREQUAL folder)
  fail("the zip holds ${top} at its top, not the one folder ${folder}")
endif()
execute_process(COMMAND sha256sum --check --strict --quiet SHA256SUMS
                WORKING_DIRECTORY ${check}/${folder} RESULT_VARIABLE failed)
file(GLOB_RECURSE unpacked RELATIVE ${check}/${folder} ${check}/${folder}/*)
list(REMOVE_ITEM unpacked SHA256SUMS)
file(STRINGS ${check}/${folder}/SHA256SUMS sums)
list(TRANSFORM sums REPLACE "^[0-9a-f]+  " "")
list(SORT unpacked)
list(SORT sums)
if(failed OR NOT unpacked STREQUAL sums)
  fail("the zip does not match its SHA256SUMS")
endif()

file(RENAME ${work}/${name}.zip ${zip})
file(REMOVE_RECURSE ${work})
list(JOIN sums_of "\n  " listing)
message(STATUS "wrote ${zip}, every file in ${folder}/, checked against its SHA256SUMS:\n  "
               "SHA256SUMS\n  ${listing}")
