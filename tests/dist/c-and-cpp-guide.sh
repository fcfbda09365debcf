#!/bin/bash
# Follows the zip's docs/c-and-cpp.md as a reader would, in the unpacked zip
# and with nothing but what the page holds: each code block whose info
# string names a file (```c app.c) is saved under that name, and each ```sh
# block is run as written, in page order, in the unpacked folder. Every
# program those commands write (-o NAME.exe, or app.exe in a CMake build
# folder) must be a Windows program of the bitness of the dblbridge.dll
# beside it and, run under Wine, print the page's ```text output block and
# end with status 0; both bitnesses must be among them. Then what the page
# says goes wrong without its advice: app.c built for 32-bit without
# -msse2 -mfpmath=sse counts as many exact reciprocals as the page says; the
# 32-bit g++ program without -static-libgcc imports libgcc_s_dw2-1.dll and
# does not start; a program beside the module of the other bitness ends
# with status 53 and prints nothing; and under the page's toolchain file,
# CMAKE_PREFIX_PATH does not find the package.
# usage: c-and-cpp-guide.sh SOURCE_DIR WORK_DIR WINE_PREFIX
set -euo pipefail
source_dir=$(realpath "$1") work=$(realpath -m "$2") prefix=$(realpath -m "$3")
run() { "$source_dir/cmake/wine-run.sh" "$prefix" "$@"; }
fail() { echo "$*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked" "$work/blocks"
make -C "$source_dir" dist DIST_DIR="$work" >"$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
cmake -E chdir "$work/unpacked" cmake -E tar xf "$work"/dblbridge-*-windows.zip
release=$(echo "$work"/unpacked/dblbridge-*)
page=$release/docs/c-and-cpp.md

# The page's blocks, each without the indentation of its fence: files to
# save (blocks/files lists "NAME BLOCK"), the expected output, the commands.
awk -v out="$work/blocks" '
  !inside && /^ *```[a-z]/ {
    inside = 1; indent = match($0, /[^ ]/) - 1
    split(substr($0, indent + 4), info, " ")
    ++count; block = out "/" count
    if (info[1] == "sh") print block >> (out "/commands")
    else if (info[2] == "output") print block > (out "/output")
    else if (info[2] != "") print info[2], block >> (out "/files")
    printf "" > block
    next
  }
  inside && /^ *```$/ { inside = 0; close(block); next }
  inside { print substr($0, indent + 1) >> block }
' "$page"
for list in files output commands; do
  [ -s "$work/blocks/$list" ] || fail "the page has no $list blocks"
done
while read -r name block; do
  mkdir -p "$(dirname "$release/$name")"
  cp "$block" "$release/$name"
done <"$work/blocks/files"
expected=$(cat "$(cat "$work/blocks/output")")

# The commands as written, and the programs they say they write.
programs=()
while read -r block; do
  echo "--- the page's commands:"
  cat "$block"
  (cd "$release" && bash -euo pipefail "$block") >"$block.log" 2>&1 ||
    { cat "$block.log"; fail "the page's commands failed"; }
  while read -r program; do
    programs+=("$program")
  done < <(sed -n -e 's/.* -o \([^ ]*\.exe\).*/\1/p' \
    -e 's/^cmake --build \([^ ]*\).*/\1\/app.exe/p' "$block")
done <"$work/blocks/commands"

bitness() { objdump -f "$1" | sed -n 's/.*file format pei-\(i386\|x86-64\).*/\1/p'; }
declare -A seen
for program in "${programs[@]}"; do
  [ -f "$release/$program" ] || fail "$program: the page's commands did not write it"
  bits=$(bitness "$release/$program") beside=$(dirname "$release/$program")/dblbridge.dll
  [ -n "$bits" ] || fail "$program: not a Windows program"
  [ -f "$beside" ] && [ "$(bitness "$beside")" = "$bits" ] ||
    fail "$program: no $bits dblbridge.dll beside it"
  output=$(cd "$release" && run "$program" | tr -d '\r') || fail "$program: status $?, output: $output"
  [ "$output" = "$expected" ] || fail "$program printed:"$'\n'"$output"$'\n'"the page says:"$'\n'"$expected"
  seen[$bits]=1
  echo "$program ($bits): runs beside its module and prints what the page says"
done
[ -n "${seen[i386]:-}" ] && [ -n "${seen[x86-64]:-}" ] || fail "the page builds no program of one bitness"

# What the page says happens without its advice.
cd "$release"
x87_count=$(grep -o 'counts [0-9]* of the 1000 reciprocals as exact' "$page" | grep -o '[0-9]*' | head -1)
[ -n "$x87_count" ] || fail "the page no longer says what the x87 build counts"
i686-w64-mingw32-gcc -I include app.c -L x86 -ldblbridge -o x86/app32-x87.exe
if output=$(run x86/app32-x87.exe | tr -d '\r'); then
  fail "built without -msse2 -mfpmath=sse, app.c still counts every reciprocal exact"
fi
grep -q "^deliverVBA: 1000 reciprocals, $x87_count of them 1/k exactly\$" <<<"$output" ||
  fail "built without -msse2 -mfpmath=sse, app.c printed, not the page's $x87_count:"$'\n'"$output"
echo "32-bit without -msse2 -mfpmath=sse: $x87_count of the 1000 exact, as the page says"

i686-w64-mingw32-g++ -msse2 -mfpmath=sse -I include app.c -L x86 -ldblbridge -o x86/app32-shared-libgcc.exe
objdump -p x86/app32-shared-libgcc.exe | grep -q 'DLL Name: libgcc_s_dw2-1.dll' ||
  fail "the 32-bit g++ program does not need libgcc_s_dw2-1.dll, as the page says it does"
set +e
run x86/app32-shared-libgcc.exe >/dev/null 2>&1
status=$?
set -e
[ "$status" -eq 53 ] || fail "the 32-bit g++ program without -static-libgcc ended with status $status, not 53"
echo "32-bit g++ without -static-libgcc: imports libgcc_s_dw2-1.dll, Wine status 53, as the page says"

cp x86/app32.exe x64/app32-beside-x64.exe
set +e
output=$(run x64/app32-beside-x64.exe 2>&1)
status=$?
set -e
[ "$status" -eq 53 ] && [ -z "$output" ] ||
  fail "a 32-bit program beside the 64-bit module: status $status, output '$output', not 53 and nothing"
echo "a program beside the module of the other bitness: status 53 and no output, as the page says"

if cmake -S app -B app/build32-prefix-path -DCMAKE_TOOLCHAIN_FILE=mingw-i686.cmake \
  -DCMAKE_PREFIX_PATH="$PWD" >"$work/prefix-path.log" 2>&1; then
  fail "under the page's toolchain file, CMAKE_PREFIX_PATH found the package after all"
fi
grep -q 'Could not find a package configuration file provided by "dblbridge"' "$work/prefix-path.log" ||
  { cat "$work/prefix-path.log"; fail "under the page's toolchain file, CMake failed otherwise"; }
echo "under the page's toolchain file: CMAKE_PREFIX_PATH does not find the package, as the page says"
