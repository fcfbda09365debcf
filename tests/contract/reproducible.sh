#!/bin/bash
# Builds the module a second time in a fresh tree and compares the files:
# two builds of the same source must be byte-identical.
# usage: reproducible.sh SOURCE_DIR TOOLCHAIN_FILE BUILD_TYPE BUILT_DLL WORK_DIR
set -euo pipefail
source_dir=$1 toolchain=$2 build_type=$3 built=$4 work=$5
rm -rf "$work"
cmake -S "$source_dir" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work" --target dblbridge >/dev/null
again=$work/bin/$(basename "$built")
if ! cmp "$built" "$again"; then
  echo "two builds of the same source differ: $built and $again"
  exit 1
fi
echo "$(basename "$built"): second build is byte-identical ($(sha256sum <"$built" | cut -c1-16)...)"
