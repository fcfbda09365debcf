#!/bin/bash
# Checks that the builds given (their build folders) wrote the same results
# for the table of cases, line for line; each build's own test has already
# checked its results against the reference model.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD-DIR BUILD-DIR..." >&2; exit 2; }
first=$1/tests/table/table-results.txt
for build in "$@"; do
  results=$build/tests/table/table-results.txt
  if [ ! -s "$results" ]; then
    echo "no table results in $build (run its tests first)" >&2
    exit 1
  fi
  if ! cmp -s "$first" "$results"; then
    echo "table results differ between $1 and $build:" >&2
    diff "$first" "$results" | head -20 >&2
    exit 1
  fi
done
echo "table results identical in $*: $(wc -l <"$first") cases"
