#!/bin/bash
# Checks the binary contract of a built dblbridge.dll from its PE headers.
# usage: windows-module.sh OBJDUMP DLL (i386|x86-64)
set -uo pipefail
objdump=$1 dll=$2 machine=$3
headers=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }
failures=0
check() { # description, then a command that succeeds when it holds
  local what=$1
  shift
  if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
has() { grep -qE "$1" <<<"$headers"; }
lacks() { ! grep -qE "$1" <<<"$headers"; }
# The lines after the heading that starts with $1, up to a blank line.
section() { awk -v h="$1" 'index($0, h) == 1 {on = 1; next} on && /^$/ {exit} on' <<<"$headers"; }

check "PE32 image for $machine" has "file format pei-$machine\$"
check "export module name dblbridge.dll" has $'^Name[ \t]+[0-9a-f]+ dblbridge\\.dll$'
check "ordinal base 1" has $'^Ordinal Base[ \t]+1$'
# objdump prints each name as [ordinal - base] in name-table order.
names=$(section '[Ordinal/Name Pointer] Table' | tr -s ' \t' ' ' | sed 's/^ //')
expected=$'[ 0] deliverVBA\n[ 1] receiveVBA\n[ 2] trigger_readVBA\n[ 3] trigger_writeVBA'
check "exports exactly deliverVBA=1 receiveVBA=2 trigger_readVBA=3 trigger_writeVBA=4, in that order" \
  test "$names" = "$expected"
check "four entries in the export address table" \
  test "$(section 'Export Address Table --' | wc -l)" -eq 4
check "imports from msvcrt.dll only" \
  test "$(grep -E 'DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u)" = "msvcrt.dll"
# Each imported name as dll!name, from the member lines under each DLL Name.
imports=$(awk '/^\tDLL Name:/ {dll = tolower($3); next}
               dll != "" && /^\tvma:/ {next}
               dll != "" && /^$/ {dll = ""}
               dll != "" {print dll "!" $NF}' <<<"$headers" | LC_ALL=C sort)
expected=$'msvcrt.dll!_msize\nmsvcrt.dll!calloc\nmsvcrt.dll!free\nmsvcrt.dll!memmove'
check "imports exactly calloc, free, _msize and memmove" test "$imports" = "$expected"
check "no resource directory (no version block)" has $'^Entry 2 0+ 0+ Resource Directory'
check "DYNAMIC_BASE" has $'^\t+DYNAMIC_BASE$'
check "NX_COMPAT" has $'^\t+NX_COMPAT$'
check "relocations kept (not marked stripped)" lacks $'^\trelocations stripped$'
# Windows moves an image for ASLR only when it has a base relocation table.
check "a base relocation directory that is not empty" lacks $'^Entry 5 [0-9a-f]+ 0+ Base Relocation Directory'
if [ "$machine" = i386 ]; then
  check "NO_SEH (the module has no exception handlers)" has $'^\t+NO_SEH$'
  # Every x87 mnemonic starts with f (fld, fstp, fistp, fldcw, fnstcw, fxch,
  # ...) and no SSE one does; wait (fwait) is x87 too. Only the mnemonic
  # field of each instruction is looked at, past any prefixes.
  x87=$("$objdump" -d --no-show-raw-insn "$dll" | awk -F'\t' 'NF >= 2 {
      n = split($2, w, " "); i = 1
      while (i < n && w[i] ~ /^(lock|rep|repz|repe|repnz|repne|data16|addr16|notrack|bnd|[c-gs]s)$/) i++
      if (w[i] ~ /^f/ || w[i] ~ /^(f?wait)$/) print
    }')
  check "no x87 instruction in the code" test -z "$x87"
  [ -z "$x87" ] || head -5 <<<"$x87"
else
  check "HIGH_ENTROPY_VA" has $'^\t+HIGH_ENTROPY_VA$'
  check "unwind tables (an exception directory) for every routine" \
    lacks $'^Entry 3 0+ 0+ Exception Directory'
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures contract checks failed for $dll"
  exit 1
fi
echo "$dll keeps its contract"
