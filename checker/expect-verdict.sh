#!/bin/bash
# Runs the checker and holds it to its verdict: for PASS, exit status 0 and
# a last line "VERDICT: PASS ..."; for FAIL, a nonzero status and a last
# line "VERDICT: FAIL ...". Either way the report must match PATTERN (an
# extended regular expression).
# usage: expect-verdict.sh PASS|FAIL PATTERN COMMAND...
set -uo pipefail
verdict=$1 pattern=$2
shift 2
# The checker writes Windows line ends.
report=$("$@" 2>&1 | tr -d '\r')
status=$?
printf '%s\n' "$report"
problems=()
if [ "$verdict" = PASS ]; then
  [ "$status" -eq 0 ] || problems+=("exit status $status, not 0")
else
  [ "$status" -ne 0 ] || problems+=("exit status 0 on a failing module")
fi
[[ $(tail -n 1 <<<"$report") == "VERDICT: $verdict - "* ]] ||
  problems+=("the last line is not the verdict $verdict")
grep -qE -- "$pattern" <<<"$report" || problems+=("the report does not say: $pattern")
[ ${#problems[@]} -eq 0 ] && exit 0
echo "not the expected $verdict report:"
printf '  %s\n' "${problems[@]}"
exit 1
