#!/bin/bash
# Runs a program that must crash and holds the run to the crash's own exit
# status and its own words: STATUS is the Windows status (0xC0000005 for an
# access violation, 3 for abort), of which a Unix parent sees the low byte
# only (wine passes it on so, and cmake/wine-run.sh as it comes), and
# PATTERN (an extended regular expression) must match the output or the
# error output. Any other status, a usage text's 2 among them, fails.
# usage: expect-crash.sh STATUS PATTERN COMMAND...
set -uo pipefail
expected=$(($1 & 0xFF)) pattern=$2
shift 2
everything=$("$@" 2>&1 | tr -d '\r')
status=$?
printf '%s\n' "$everything"
problems=()
[ "$status" -eq "$expected" ] || problems+=("exit status $status, not $expected")
grep -qE -- "$pattern" <<<"$everything" || problems+=("the output does not say: $pattern")
[ ${#problems[@]} -eq 0 ] && exit 0
echo "not the crash expected:"
printf '  %s\n' "${problems[@]}"
exit 1
