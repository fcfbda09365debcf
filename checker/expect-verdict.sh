#!/bin/bash
# Runs the checker and holds it to its verdict: for PASS, exit status 0 and
# a last line of its output "VERDICT: PASS ..."; for FAIL, a nonzero status
# and a last line "VERDICT: FAIL ...". Either way the report, with what went
# to the error output, must match PATTERN (an extended regular expression).
# The verdict is read from the output alone: Wine's report of a crash in
# the checker's worker goes to the error output, and may arrive after it.
# usage: expect-verdict.sh PASS|FAIL PATTERN COMMAND...
set -uo pipefail
verdict=$1 pattern=$2
shift 2
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# The checker writes Windows line ends.
report=$("$@" 2>"$errors" | tr -d '\r')
status=$?
printf '%s\n' "$report"
tr -d '\r' <"$errors" >&2
problems=()
if [ "$verdict" = PASS ]; then
  [ "$status" -eq 0 ] || problems+=("exit status $status, not 0")
else
  [ "$status" -ne 0 ] || problems+=("exit status 0 on a failing module")
fi
[[ $(tail -n 1 <<<"$report") == "VERDICT: $verdict - "* ]] ||
  problems+=("the last line is not the verdict $verdict")
# (grep reads a here-string: from a pipe, grep -q leaving early would end
# the writer with SIGPIPE, and pipefail would make a match a miss.)
everything=$(printf '%s\n' "$report"; tr -d '\r' <"$errors")
grep -qE -- "$pattern" <<<"$everything" || problems+=("the report does not say: $pattern")
[ ${#problems[@]} -eq 0 ] && exit 0
echo "not the expected $verdict report:"
printf '  %s\n' "${problems[@]}"
exit 1
