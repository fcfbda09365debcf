#!/bin/bash
# Installs the native build into a scratch prefix, then builds and runs the C
# consumer against it twice: through the CMake package and through
# pkg-config.
# usage: installed-package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S "$here" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
lib_dir=$(dirname "$(find "$work/prefix" -name 'libdblbridge.so' | head -n 1)")
echo -n "find_package: "
LD_LIBRARY_PATH=$lib_dir "$work/cmake-consumer/consumer"

pc_dir=$(dirname "$(find "$work/prefix" -name dblbridge.pc)")
# shellcheck disable=SC2046 # pkg-config prints separate words
cc -std=c11 -Wall -Wextra -Werror -o "$work/pc-consumer" "$here/consumer.c" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs dblbridge)
echo -n "pkg-config:   "
LD_LIBRARY_PATH=$lib_dir "$work/pc-consumer"
