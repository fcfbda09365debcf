#!/bin/bash
# The writer run twice, a second apart, from the same input gives the same
# bytes. usage: reproducible-files.sh WRITER OUT_DIR WRITER_ARGS...
set -euo pipefail
writer=$1 out=$2
shift 2
rm -rf "$out" && mkdir -p "$out"
"$writer" "$@" --out "$out/first"
sleep 1
"$writer" "$@" --out "$out/second"
cmp "$out/first" "$out/second"
echo "the same bytes twice: $(sha256sum <"$out/first" | cut -c1-16)"
