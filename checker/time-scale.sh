#!/bin/bash
# The tests' time scale, DBLBRIDGE_TEST_TIME_SCALE, reaches the checker's
# waits only as a number it accepts: a value that does not parse stops the
# checker before it checks anything, with status 2 and a line that names
# the value; unset, empty or a number in range, the module is checked.
# usage: time-scale.sh COMMAND... (the checker and its module)
set -uo pipefail
wrong=0
# value | status | what its output must hold
while IFS='|' read -r value status says; do
  output=$(DBLBRIDGE_TEST_TIME_SCALE=$value "$@" 2>&1 | tr -d '\r')
  got=$?
  if [ "$got" -eq "$status" ] && grep -qF -- "$says" <<<"$output"; then
    echo "ok    \"$value\": status $got"
  else
    echo "WRONG \"$value\": status $got, not $status with \"$says\"; its output:"
    sed 's/^/        /' <<<"$output"
    wrong=1
  fi
done <<'EOF_CASES'
0|2|DBLBRIDGE_TEST_TIME_SCALE is "0", not a number from 0.01 to 10
0,1|2|DBLBRIDGE_TEST_TIME_SCALE is "0,1", not a number from 0.01 to 10
tenth|2|DBLBRIDGE_TEST_TIME_SCALE is "tenth", not a number from 0.01 to 10
|0|VERDICT: PASS
0.5|0|VERDICT: PASS
EOF_CASES
exit $wrong
