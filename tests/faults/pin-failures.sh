#!/bin/bash
# Writes the pinned failures of every faulty module (tests/faults/expected/)
# from a run of their tests in the build of each PRESET (win32, win64 or
# both): the lines of that build's bitness are made again from what failed,
# the other bitness's lines stay as they were, and a KNOWN line keeps its
# mark and its reason while its check still fails, a MAYBE line (a failure
# that only some runs show) stays as it is. A figure that changes
# whenever checks or code are added (a check's count of calls, "in its 547
# calls", "the 8040 calls in the checks of", and of relocated addresses, "(19
# addresses)") is written as <n>. Read the change with git diff
# before committing it: a new FAIL that is not the fault's doing is a false
# FAIL or a second fault, to be fixed or marked KNOWN with its reason.
# (Comment lines other than the first two are not kept: a reason belongs
# on its KNOWN line.)
# usage: tests/faults/pin-failures.sh PRESET... [-- CTEST_ARGUMENTS...]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
expected=$source_dir/tests/faults/expected
presets=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  presets+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ ${#presets[@]} -gt 0 ] || { echo "usage: $0 PRESET... [-- CTEST_ARGUMENTS...]" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$expected"

for preset in "${presets[@]}"; do
  build=$source_dir/build/$preset
  [ -f "$build/CTestTestfile.cmake" ] || { echo "$build: not a built tree (cmake --preset $preset)" >&2; exit 2; }
  mkdir -p "$work/$preset"
  # The tests fail where the pins differ: that is what is being rewritten.
  DBLBRIDGE_PIN_RECORD=$work/$preset ctest --test-dir "$build" -R '^(checker|suite)\.fault_' \
    -j8 "$@" >"$work/$preset.log" 2>&1 || true
  ls "$work/$preset" | grep -q . || { echo "$preset: no test recorded its failures" >&2; exit 1; }
  for fault in $(ls "$work/$preset" | sed 's/\.[0-9]*\.[^.]*$//' | sort -u); do
    records=("$work/$preset/$fault".*)
    bits=${records[0]#"$work/$preset/$fault".}
    bits=${bits%%.*}
    # Every test of one module must have seen the same checks fail.
    for record in "${records[@]:1}"; do
      cmp -s <(sort "${records[0]}") <(sort "$record") ||
        echo "$fault ($bits-bit): its tests saw different failures; the pins take them all" >&2
    done
    cat "${records[@]}" | sed -E '1!{/^#/d}' |
      sed -E '1!{s/ its [0-9]+ calls/ its <n> calls/g; s/(^| )the [0-9]+ calls in the checks of /\1the <n> calls in the checks of /g; s/\([0-9]+ address/(<n> address/g}' |
      awk '!seen[$0]++' >"$work/seen"
    pins=$expected/$fault.txt
    [ -f "$pins" ] || : >"$pins"
    # Drops these bits from every line, then adds them to the line of each
    # check seen (a new line for a new check); a line left with no bits goes.
    awk -v bits="$bits" -v seen="$work/seen" '
      function without(list,    parts, k, out) {
        split(list, parts, ",")
        out = ""
        for (k = 1; k in parts; k++) if (parts[k] != bits) out = out (out == "" ? "" : ",") parts[k]
        return out
      }
      function sorted(list,    parts) {
        split(list, parts, ",")
        return parts[1] < parts[2] ? list : parts[2] "," parts[1]
      }
      BEGIN {
        getline header < seen
        while ((getline check < seen) > 0) if (check != "") { m++; new[m] = check }
      }
      /^#/ || /^ *$/ { next }
      {
        split($0, head, "  ")
        rest = substr($0, length(head[1]) + 3)
        check = rest
        mark = substr(check, 1, 7)
        if (mark == "KNOWN  " || mark == "MAYBE  ") {
          check = substr(check, 8)
          if (i = index(check, "  ## ")) check = substr(check, 1, i - 1)
        }
        # A MAYBE line keeps its bits whether this run showed it or not.
        n++; line[n] = rest; key[n] = check; at[check] = n
        list[n] = mark == "MAYBE  " ? head[1] : without(head[1])
      }
      END {
        for (k = 1; k <= m; k++) {
          if (new[k] in at) {
            j = at[new[k]]
            if (("," list[j] ",") ~ ("," bits ",")) continue
            list[j] = list[j] == "" ? bits : sorted(list[j] "," bits)
          } else {
            n++; line[n] = new[k]; list[n] = bits
          }
        }
        print header
        print "# <bits>  <check> (tests/faults/pinned-failures.sh reads them, pin-failures.sh writes them)"
        for (k = 1; k <= n; k++) if (list[k] != "") print list[k] "  " line[k]
      }' "$pins" >"$work/pins"
    mv "$work/pins" "$pins"
  done
  echo "$preset: $(ls "$work/$preset" | wc -l) tests recorded; the pins are in tests/faults/expected/"
done
