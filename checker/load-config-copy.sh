#!/bin/bash
# A copy of the built module with a load configuration directory that
# parses (its size field and zeros, in bytes of the headers past the
# section table, which the loader maps but never reads otherwise): the
# module as built has none, and such a one is only noted, so the checker
# must pass the copy and say that it has one.
# usage: load-config-copy.sh MODULE FOLDER CHECKER...
set -euo pipefail
module=$1 folder=$2
shift 2
mkdir -p "$folder"
u16() { od -An -t u2 -j "$1" -N 2 "$module" | tr -d ' '; }
u32() { od -An -t u4 -j "$1" -N 4 "$module" | tr -d ' '; }
optional=$(($(u32 60) + 24))
case $(u16 "$optional") in
  267) fixed=96 size=72 ;;   # PE32: up to the safe exception handler count
  523) fixed=112 size=112 ;; # PE32+: the same fields, wider
  *) echo "$module: not a PE32 or PE32+ module" >&2; exit 1 ;;
esac
spare=768 # 0x300
table_end=$((optional + $(u16 $((optional - 4))) + 40 * $(u16 $((optional - 18)))))
((table_end <= spare && spare + size <= $(u32 $((optional + 60))))) ||
  { echo "$module: no spare header bytes at $spare" >&2; exit 1; }
copy=$folder/dblbridge.dll
cp "$module" "$copy"
hex4() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) \
  $(($1 >> 24 & 255)); }
printf "$(hex4 $spare)$(hex4 $size)" |
  dd of="$copy" bs=1 seek=$((optional + fixed + 8 * 10)) conv=notrunc status=none
printf "$(hex4 $size)" | dd of="$copy" bs=1 seek=$spare conv=notrunc status=none
exec "$(dirname "$0")/expect-verdict.sh" PASS \
  "note  it has a load configuration directory of $size bytes, which the module as built has not" \
  "$@" "$copy"
