#!/bin/bash
# Runs a test program on a faulty module and holds it to failing: a nonzero
# exit status, and output that matches PATTERN (an extended regular
# expression), the line that names the fault.
# usage: expect-failure.sh PATTERN COMMAND...
set -uo pipefail
pattern=$1
shift
# Windows programs write Windows line ends.
output=$("$@" 2>&1 | tr -d '\r')
status=$?
printf '%s\n' "$output"
problems=()
[ "$status" -ne 0 ] || problems+=("exit status 0 on a faulty module")
grep -qE -- "$pattern" <<<"$output" || problems+=("the output does not say: $pattern")
[ ${#problems[@]} -eq 0 ] && exit 0
echo "the run did not fail as it must:"
printf '  %s\n' "${problems[@]}"
exit 1
