#!/bin/bash
# The figures that the pages give for this build's module and checker are
# the ones they measure: README.md's size of the 32-bit module and its
# count of the checks that its shortened checker output leaves out (or, for
# the 64-bit checker, of all its checks), and docs/contract.md's count of
# each checker's checks, against the module's size in bytes and the "ok"
# lines of a run of the checker on it.
# usage: page-figures.sh SOURCE_DIR BITS MODULE COMMAND...
set -uo pipefail
source_dir=$1 bits=$2 module=$3
shift 3
readme=$source_dir/README.md contract=$source_dir/docs/contract.md
report=$("$@" "$module" 2>/dev/null | tr -d '\r')
checks=$(grep -c '^  ok    ' <<<"$report")
bytes=$(stat -c %s "$module")
grep -q '^VERDICT: PASS' <<<"$report" || { printf '%s\n' "$report"; echo "the checker did not pass the module"; exit 1; }
# What README.md's output block of this bitness shows: from its title line
# to its verdict.
block=$(sed -n "/^dblbridge-check [0-9.]* ($bits-bit) for /,/^VERDICT: /p" "$readme")
[ -n "$block" ] || { echo "README.md shows no output of the $bits-bit checker"; exit 1; }
problems=()
said() { grep -o -- "$1" <<<"$2" | grep -o '[0-9]\+' | tail -n 1; }
if [ "$bits" = 32 ]; then
  shown=$(grep -c '^  ok    ' <<<"$block")
  size=$(said 'the file is there ([0-9]* bytes)' "$block")
  [ "$size" = "$bytes" ] || problems+=("README.md says the module has ${size:-no} bytes; it has $bytes")
  more=$(said '…[0-9]* more checks' "$block")
  [ "$more" = $((checks - shown)) ] ||
    problems+=("README.md says ${more:-no} more checks after its $shown; the checker made $checks")
  page=$(said 'The 32-bit checker makes [0-9]* checks' "$(tr '\n' ' ' <"$contract")")
else
  all=$(said '…[0-9]* checks' "$block")
  [ "$all" = "$checks" ] || problems+=("README.md says ${all:-no} checks; the checker made $checks")
  page=$(said 'the 64-bit one [0-9]*' "$(tr '\n' ' ' <"$contract")")
fi
[ "$page" = "$checks" ] ||
  problems+=("docs/contract.md says the $bits-bit checker makes ${page:-no} checks; it made $checks")
if [ ${#problems[@]} -ne 0 ]; then
  printf '%s\n' "${problems[@]}"
  exit 1
fi
echo "the pages' figures hold: $checks checks, a module of $bytes bytes"
