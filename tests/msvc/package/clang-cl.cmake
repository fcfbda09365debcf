# Cross-compiling in MSVC mode with LLVM: clang-cl and lld-link, for
# DBLBRIDGE_MSVC_TARGET (i686-pc-windows-msvc or x86_64-pc-windows-msvc).
# No MSVC runtime or Windows SDK is at hand, so CMake's checks compile
# without linking, and no default libraries are linked.
set(CMAKE_SYSTEM_NAME Windows)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DBLBRIDGE_MSVC_TARGET)
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET ${DBLBRIDGE_MSVC_TARGET})
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
