#!/bin/bash
# Builds the outside floor (floor.c) with -O3 twice for each build, with
# GCC's built-in memmove and with -fno-builtin-memmove, the 32-bit one with
# -msse2 -mfpmath=sse; shows how each copies (the call or the inline copy
# in its machine code); and times deliverVBA against both (time_floor.c),
# natively and under Wine. Not a test: a measurement, like make bench.
# usage: bench/outside-floor/run.sh [BUILD_ROOT] (build/ by default; the
#        linux, win32 and win64 presets built)
set -euo pipefail
here=$(dirname "$(realpath "$0")") source_dir=$(realpath "$(dirname "$0")/../..")
root=$(realpath "${1:-$source_dir/build}")
work=$root/outside-floor
rm -rf "$work"
for build in linux win32 win64; do
  case $build in
    linux) cc=gcc flags= library=$root/linux/bin ;;
    win32) cc=i686-w64-mingw32-gcc flags="-msse2 -mfpmath=sse" library=$root/win32/src ;;
    win64) cc=x86_64-w64-mingw32-gcc flags= library=$root/win64/src ;;
  esac
  out=$work/$build
  mkdir -p "$out"
  $cc -O3 $flags -DFLOOR_NAME=floor_builtin -c "$here/floor.c" -o "$out/builtin.o"
  $cc -O3 $flags -fno-builtin-memmove -DFLOOR_NAME=floor_called -c "$here/floor.c" -o "$out/called.o"
  echo "== $build: how each floor copies"
  for floor in builtin called; do
    echo "  $floor: $(objdump -dr "$out/$floor.o" | grep -oE 'rep movs[lq]|(DISP32|REL32|PLT32)[[:space:]]+_?(memmove|memcpy)' |
      tr -s ' \t' ' ' | sort -u | tr '\n' ' ')"
  done
  if [ $build = linux ]; then
    $cc -O2 -I "$source_dir/include" "$here/time_floor.c" "$out"/*.o -L "$library" -ldblbridge \
      -Wl,-rpath,"$library" -o "$out/time_floor"
    "$out/time_floor"
  else
    $cc -O2 $flags -I "$source_dir/include" "$here/time_floor.c" "$out"/*.o -L "$library" -ldblbridge \
      -o "$out/time_floor.exe"
    cp "$root/$build/bin/dblbridge.dll" "$out/"
    "$source_dir/cmake/wine-run.sh" "$root/$build/wineprefix" "$out/time_floor.exe" | tr -d '\r'
  fi
done
