#!/bin/bash
# pinned-failures.sh against stand-in runs that print FAIL lines: each case
# is what the run printed, the pins, and what the check must say (or "held"
# for a run whose failures are the pinned ones).
set -uo pipefail
script=$(dirname "$0")/pinned-failures.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
header='# demo: DBLBRIDGE_FAULT_DEMO in demo.cpp'
# run|pins (lines split by /)|said
cases=(
  'FAIL  a: x/FAIL  b (1, 2): y: z|32,64  a/32  b (1, 2)|held'
  'FAIL  a: x|32,64  a/64  b (1, 2)|held'
  'FAIL  a: x/FAIL  c: new|32,64  a|an extra FAIL, not pinned: c'
  'FAIL  a: x|32,64  a/32  b (1, 2)|a pinned FAIL is missing: b (1, 2)'
  'FAIL  k in its 547 calls: x|32  k in its <n> calls|held'
  'FAIL  k in its 547 calls: x|32  k in its <n> calls of it|an extra FAIL, not pinned: k in its 547 calls'
  'FAIL  a: x/FAIL  i: j|32,64  a/32  KNOWN  i  ## why|held'
  'FAIL  a: x|32,64  a/32  KNOWN  i  ## why|a KNOWN failure no longer happens, its line is to go: i (why)'
  'ok    a|32,64  a|a pinned FAIL is missing: a'
  'FAIL  a: x|32,64  a/32  MAYBE  m  ## threads|held'
  'FAIL  a: x/FAIL  m: y|32,64  a/32  MAYBE  m  ## threads|held'
  'FAIL  a: x/FAIL  m: y|32,64  a/64  MAYBE  m  ## threads|an extra FAIL, not pinned: m'
)
failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r run pins said <<<"$case"
  { echo "$header"; tr '/' '\n' <<<"$pins"; } >"$work/demo.txt"
  tr '/' '\n' <<<"$run" >"$work/run"
  out=$(bash "$script" "$work/demo.txt" 32 "DBLBRIDGE_FAULT_DEMO in demo.cpp" cat "$work/run" 2>&1)
  status=$?
  if [ "$said" = held ]; then
    [ $status -eq 0 ] || { echo "not held: $case"; echo "$out"; failures=$((failures + 1)); }
  elif [ $status -eq 0 ] || ! grep -qF -- "  $said" <<<"$out"; then
    echo "did not say \"$said\": $case"; echo "$out"; failures=$((failures + 1))
  fi
done
# A failing run fails whatever its lines, and pins must name the fault's code.
{ echo "$header"; echo "32  a"; } >"$work/demo.txt"
bash "$script" "$work/demo.txt" 32 "DBLBRIDGE_FAULT_DEMO in demo.cpp" \
  bash -c 'echo "FAIL  a: x"; exit 1' >/dev/null 2>&1 && { echo "a failing run was held"; failures=$((failures + 1)); }
bash "$script" "$work/demo.txt" 32 "DBLBRIDGE_FAULT_OTHER in demo.cpp" \
  bash -c 'echo "FAIL  a: x"' >/dev/null 2>&1 && { echo "pins of other code were held"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "pinned-failures.sh: all $((${#cases[@]} + 2)) cases" && exit 0
exit 1
