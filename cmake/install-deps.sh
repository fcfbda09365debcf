#!/bin/bash
# Installs, on Debian 12, whatever the build needs and the machine lacks:
# the native toolchain, GoogleTest, clang with libFuzzer, valgrind, the
# mingw-w64 cross compilers and Wine (32- and 64-bit), pkg-config, LLVM's
# MSVC-mode compiler (clang-cl), linker (lld-link) and llvm-dlltool, and
# osslsigncode with openssl for signing, zip for the distribution, and
# LibreOffice's headless Calc with its Python bridge and libgsf, which write
# and read the Office files of the distribution and run the VBA module, and
# cmark-gfm, which renders the zip's pages as HTML.
# Does nothing when all of it is there.
set -euo pipefail
packages=(cmake make g++ googletest clang libclang-rt-14-dev valgrind
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 pkg-config
  clang-tools-14 lld-14 llvm-14 osslsigncode openssl zip
  libreoffice-calc-nogui python3-uno libgsf-bin libgsf-1-dev cmark-gfm)
# Each grep reads its input to the end: one that stopped at a match could
# end its writer with SIGPIPE, which pipefail would take for a miss.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep 'install ok installed' >/dev/null; }
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -x i386 >/dev/null; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
