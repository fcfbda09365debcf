#!/bin/bash
# Writes a copy of a file with one fault and runs the LibreOffice check on
# it: passes only when the check fails with a line matching PATTERN.
# OFFICE_PYTHON names the python with the uno module (/usr/bin/python3 unless set);
# CHECK names the check (check_workbook.py, LibreOffice's, unless set).
# usage: expect-check-failure.sh PATTERN FAULTY_WORKBOOK FAULT MODULE OUT -- WRITER_ARGS... -- CHECK_ARGS...
set -euo pipefail
pattern=$1 tool=$2 fault=$3 module=$4 out=$5
shift 5
[ "$1" = -- ] || { echo "usage: see the header" >&2; exit 2; }
shift
writer=()
while [ "$1" != -- ]; do writer+=("$1"); shift; done
shift
mkdir -p "$(dirname "$out")"
"$tool" "$fault" "$module" "${writer[@]}" --out "$out"
set +e
output=$("${OFFICE_PYTHON:-/usr/bin/python3}" "${CHECK:-$(dirname "$0")/check_workbook.py}" "$out" "$@" 2>&1)
status=$?
set -e
printf '%s\n' "$output"
if [ $status -eq 0 ]; then
  echo "the check passed a file with the fault $fault in $module" >&2
  exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$output"; then
  echo "the check failed, but with no line matching: $pattern" >&2
  exit 1
fi
echo "the check failed as it must: $fault in $module"
