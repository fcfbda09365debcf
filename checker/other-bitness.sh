#!/bin/bash
# Writes a copy of a PE module whose file header and optional header magic
# claim the other x86 bitness: the file a user has when the 32-bit and
# 64-bit dblbridge.dll are mixed up, as far as the headers tell.
# usage: other-bitness.sh MODULE COPY
set -euo pipefail
module=$1 copy=$2
mkdir -p "$(dirname "$copy")"
cp "$module" "$copy"
# e_lfanew, at offset 60, locates "PE\0\0"; the file header's Machine
# follows it, and the optional header's magic comes after the 20 bytes of
# the file header.
pe=$(od -An -t u4 -j 60 -N 4 "$copy" | tr -d ' ')
machine=$(od -An -t x2 -j $((pe + 4)) -N 2 "$copy" | tr -d ' ')
case $machine in
  014c) machine='\x64\x86' magic='\x0b\x02' ;; # i386, PE32 -> AMD64, PE32+
  8664) machine='\x4c\x01' magic='\x0b\x01' ;; # AMD64, PE32+ -> i386, PE32
  *) echo "$module: unexpected machine $machine" >&2; exit 1 ;;
esac
printf "$machine" | dd of="$copy" bs=1 seek=$((pe + 4)) conv=notrunc status=none
printf "$magic" | dd of="$copy" bs=1 seek=$((pe + 24)) conv=notrunc status=none
