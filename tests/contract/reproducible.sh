#!/bin/bash
# Builds the given targets a second time in a fresh tree and compares the
# files: two builds of the same source must be byte-identical. The targets
# are built together, with as many compilers at once as cmake/test-jobs.sh
# says.
# usage: reproducible.sh SOURCE_DIR TOOLCHAIN_FILE BUILD_TYPE WORK_DIR TARGET=BUILT_FILE...
set -euo pipefail
source_dir=$1 toolchain=$2 build_type=$3 work=$4
shift 4
jobs=$("$source_dir/cmake/test-jobs.sh")
rm -rf "$work"
cmake -S "$source_dir" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF >/dev/null
targets=()
for pair in "$@"; do targets+=("${pair%%=*}"); done
cmake --build "$work" --parallel "$jobs" --target "${targets[@]}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
status=0
for pair in "$@"; do
  built=${pair#*=}
  again=$work/bin/$(basename "$built")
  if cmp "$built" "$again"; then
    echo "$(basename "$built"): second build is byte-identical ($(sha256sum <"$built" | cut -c1-16)...)"
  else
    echo "two builds of the same source differ: $built and $again"
    status=1
  fi
done
exit $status
