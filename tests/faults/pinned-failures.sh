#!/bin/bash
# Runs a test of a faulty module (expect-verdict.sh or expect-failure.sh,
# which hold it to failing with the line that names the fault) and holds
# the whole set of its failing checks to the set pinned in PINS: every
# check named by a line "FAIL  <check>: <problem>" (<check> is the text
# before the first ": ") must be pinned for BITS, and every check pinned
# for BITS must fail. An extra or a missing FAIL fails the test, named.
# PINS begins with the line "# <fault>: <code>", CODE saying where the
# fault's code is; the rest is lines "<bits>  <check>", or
# "<bits>  KNOWN  <check>  ## <why>" for a failure that is not the fault's
# doing, or "<bits>  MAYBE  <check>  ## <why>" for one of the fault's that
# only some runs show (it depends on how threads meet), where <bits> is 32,
# 64 or 32,64 and <n> in <check> stands for any figure. With DBLBRIDGE_PIN_RECORD set to a folder, the failing checks
# seen are also written there, for tests/faults/pin-failures.sh.
# usage: pinned-failures.sh PINS BITS CODE COMMAND...
set -uo pipefail
pins=$1 bits=$2 code=$3
shift 3
fault=$(basename "$pins" .txt)
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" | tee "$output"
status=${PIPESTATUS[0]}
# The checks in the order they failed, each once (the suite's test program
# prints each FAIL line twice: in the report and as its assertion).
seen=$(tr -d '\r' <"$output" | sed -n 's/^ *FAIL  //p' |
  awk '{ i = index($0, ": "); name = i ? substr($0, 1, i - 1) : $0 }
       !(name in done) { done[name] = 1; print name }')
if [ -n "${DBLBRIDGE_PIN_RECORD:-}" ]; then
  record=$(mktemp "$DBLBRIDGE_PIN_RECORD/$fault.$bits.XXXXXX")
  { echo "# $fault: $code"; printf '%s\n' "$seen"; } >"$record"
fi
problems=()
[ "$status" -eq 0 ] || problems+=("$(basename "$1") failed (status $status)")
if [ ! -f "$pins" ]; then
  problems+=("no pinned failures: $pins is not there (tests/faults/pin-failures.sh writes it)")
else
  [ "$(head -n 1 "$pins")" = "# $fault: $code" ] ||
    problems+=("$pins does not begin with the line: # $fault: $code")
  # Each pinned line of these bits against each failing check seen.
  while IFS= read -r line; do
    problems+=("$line")
  done < <(printf '%s\n' "$seen" | awk -v bits="$bits" -v pins="$pins" '
    # Whether name is pin, <n> in pin matching a figure of digits (and a
    # fraction); no regular expression, so pins hold any text as it is.
    function matches(name, pin,    count, parts, k, at, rest, figure) {
      count = split(pin, parts, "<n>")
      rest = name
      for (k = 1; k <= count; k++) {
        if (substr(rest, 1, length(parts[k])) != parts[k]) return 0
        rest = substr(rest, length(parts[k]) + 1)
        if (k == count) return rest == ""
        if (!match(rest, /^[0-9]+(\.[0-9]+)?/)) return 0
        rest = substr(rest, RLENGTH + 1)
      }
      return 1
    }
    BEGIN {
      while ((getline line < pins) > 0) {
        if (line ~ /^#/ || line ~ /^ *$/) continue
        split(line, head, "  ")
        if (("," head[1] ",") !~ ("," bits ",")) continue
        check = substr(line, length(head[1]) + 3)
        known = substr(check, 1, 7) == "KNOWN  "
        maybe = substr(check, 1, 7) == "MAYBE  "
        why = ""
        if (known || maybe) {
          check = substr(check, 8)
          if (i = index(check, "  ## ")) { why = substr(check, i + 5); check = substr(check, 1, i - 1) }
        }
        n++; pin[n] = check; isknown[n] = known; ismaybe[n] = maybe; reason[n] = why
      }
    }
    $0 != "" {
      found = 0
      for (k = 1; k <= n; k++) if (matches($0, pin[k])) { found = 1; hit[k] = 1 }
      if (!found) print "an extra FAIL, not pinned: " $0
    }
    END {
      for (k = 1; k <= n; k++) {
        if (ismaybe[k]) print (hit[k] ? "failed, as it may: " : "held, as it may: ") pin[k] " (" reason[k] ")" > "/dev/stderr"
        else if (hit[k] && isknown[k]) print "known: " pin[k] " (" reason[k] ")" > "/dev/stderr"
        else if (!hit[k] && isknown[k]) print "a KNOWN failure no longer happens, its line is to go: " pin[k] " (" reason[k] ")"
        else if (!hit[k]) print "a pinned FAIL is missing: " pin[k]
      }
    }')
fi
[ ${#problems[@]} -eq 0 ] && exit 0
echo "the failing checks of $fault ($bits-bit) are not the pinned ones ($pins):"
printf '  %s\n' "${problems[@]}"
exit 1
