#!/bin/bash
# Follows the zip's docs/c-and-cpp.md as a reader would, with nothing but
# what the page holds, in a folder of the reader's own, app, beside the
# unpacked zip's folder: each code block whose info string names a file
# (```c app.c) is saved there under that name, which the prose before the
# block must name too (the info string does not show on the rendered page);
# each ```sh block is run as written, in page order, in that folder, and
# every toolchain file a command names must be one the page had saved
# there. The ```bat block, Visual Studio's CMake route, cannot run here: its
# lines are run with the Visual Studio generator and -A replaced by Ninja
# Multi-Config and the mingw-w64 compiler of that bitness, which make the
# same Debug and Release subfolders, and each program it starts is run, and
# the Debug build of each folder (the build without --config) too.
# Every program those commands write (-o NAME.exe, app.exe in a CMake build
# folder, or a program the ```bat block starts) must be a Windows program of
# the bitness of the dblbridge.dll beside it and, run under Wine, print the
# page's ```text output block (or its ```text output NAME block, when the
# program's file name starts with NAME) and end with status 0; both bitnesses must be
# among them. The unpacked zip's own folder must hold afterwards exactly
# what the zip put there. Then what the page says goes wrong without its
# advice: app.c built for 32-bit without -msse2 -mfpmath=sse counts as many
# exact reciprocals as the page says; the 32-bit g++ program without
# -static-libgcc imports libgcc_s_dw2-1.dll and does not start; a program
# beside the module of the other bitness ends with status 53, and with
# WINEDEBUG=-all prints in a new prefix the page's ```text fresh-prefix
# lines and then nothing; and under the page's toolchain file,
# CMAKE_PREFIX_PATH does not find the package. Last, copies of the page
# with one fault each (a file named only in an info string, a program built
# inside the zip's folder, a toolchain file the page does not save, the
# Visual Studio route without -A or its Release subfolder, other words of
# Wine's in a new prefix) must each fail this check with the line that
# names the fault.
# usage: c-and-cpp-guide.sh SOURCE_DIR WORK_DIR WINE_PREFIX [ZIP PAGE]
# (ZIP and PAGE: follow PAGE in place of the page of ZIP, which is not made
# again; the fault runs use them.)
set -euo pipefail
self=$(realpath "$0") source_dir=$(realpath "$1") work=$(realpath -m "$2") prefix=$(realpath -m "$3")
given_zip=${4:+$(realpath "$4")} given_page=${5:+$(realpath "$5")}
run() { "$source_dir/cmake/wine-run.sh" "$prefix" "$@"; }
fail() { echo "$*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked/app" "$work/blocks"
if [ -z "$given_zip" ]; then
  make -C "$source_dir" dist DIST_DIR="$work" >"$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
  zip_file=$(echo "$work"/dblbridge-*-windows.zip)
else
  zip_file=$given_zip
fi
cmake -E chdir "$work/unpacked" cmake -E tar xf "$zip_file"
release=$(echo "$work"/unpacked/dblbridge-*)
project=$work/unpacked/app
page=${given_page:-$release/docs/c-and-cpp.md}

# The page's blocks, each without the indentation of its fence: files to
# save (blocks/files lists "NAME BLOCK", and BLOCK.prose holds the text
# since the block before), the expected outputs, the commands.
awk -v out="$work/blocks" '
  !inside && /^ *```[a-z]/ {
    inside = 1; indent = match($0, /[^ ]/) - 1
    split(substr($0, indent + 4), info, " ")
    ++count; block = out "/" count
    if (info[1] == "sh") print block >> (out "/commands")
    else if (info[1] == "bat") print block >> (out "/visual-studio")
    else if (info[2] == "output") print block > (out "/output" (info[3] == "" ? "" : "-" info[3]))
    else if (info[2] == "fresh-prefix") print block > (out "/fresh-prefix")
    else if (info[2] != "") {
      print info[2], block >> (out "/files")
      printf "%s", prose > (block ".prose"); close(block ".prose")
    }
    printf "" > block
    next
  }
  inside && /^ *```$/ { inside = 0; close(block); prose = ""; next }
  inside { print substr($0, indent + 1) >> block; next }
  { prose = prose $0 "\n" }
' "$page"
for list in files output commands visual-studio fresh-prefix; do
  [ -s "$work/blocks/$list" ] || fail "the page has no $list blocks"
done
while read -r name block; do
  grep -qF "\`$name\`" "$block.prose" ||
    fail "the page saves a block as $name only in its fence's info string, which a reader never sees"
  mkdir -p "$(dirname "$project/$name")"
  cp "$block" "$project/$name"
done <"$work/blocks/files"
expected=$(cat "$(cat "$work/blocks/output")")

# The commands as written, and the programs they say they write.
programs=()
while read -r block; do
  echo "--- the page's commands:"
  cat "$block"
  while read -r toolchain; do
    toolchain=${toolchain//\"/}
    toolchain=${toolchain//\$PWD/$project}
    [[ $toolchain == /* ]] || toolchain=$project/$toolchain
    grep -q " $toolchain\$" <(while read -r name _; do echo " $project/$name"; done <"$work/blocks/files") ||
      fail "a command names the toolchain file $toolchain, which the page does not save there"
  done < <(grep -o -- '-DCMAKE_TOOLCHAIN_FILE=[^ ]*' "$block" | cut -d= -f2-)
  (cd "$project" && bash -euo pipefail "$block") >"$block.log" 2>&1 ||
    { cat "$block.log"; fail "the page's commands failed"; }
  while read -r program; do
    programs+=("$program")
  done < <(sed -n -e 's/.* -o \([^ ]*\.exe\).*/\1/p' \
    -e 's/^cmake --build \([^ ]*\).*/\1\/app.exe/p' "$block")
done <"$work/blocks/commands"

# Visual Studio's route, with what only Windows has replaced: the generator
# and -A by Ninja Multi-Config and the mingw-w64 compiler of that bitness,
# the zip's Windows folder by the unpacked one, backslashes by slashes.
declare -A architecture=([Win32]=i686 [x64]=x86_64) build_bits=([Win32]=i386 [x64]=x86-64)
declare -A folder_bits
while read -r block; do
  echo "--- the page's Visual Studio commands:"
  cat "$block"
  translated=$block.sh
  : >"$translated"
  while read -r line; do
    line=${line//C:\\Tools\\$(basename "$release")/$release}
    line=${line//\\//}
    if [[ $line =~ ^cmake\ -S\ [^\ ]+\ -B\ ([^\ ]+)\ -G\ \"Visual\ Studio\ [^\"]+\"\ -A\ (Win32|x64)\ (.*)$ ]]; then
      folder=${BASH_REMATCH[1]} arch=${BASH_REMATCH[2]} rest=${BASH_REMATCH[3]}
      folder_bits[$folder]=${build_bits[$arch]}
      echo "cmake -S . -B $folder -G 'Ninja Multi-Config' -DCMAKE_SYSTEM_NAME=Windows" \
        "-DCMAKE_C_COMPILER=${architecture[$arch]}-w64-mingw32-gcc $rest" >>"$translated"
    elif [[ $line =~ ^cmake\ --build\ ([^\ ]+)\ --config\ (Debug|Release)$ ]]; then
      [ -n "${folder_bits[${BASH_REMATCH[1]}]:-}" ] ||
        fail "the Visual Studio commands build ${BASH_REMATCH[1]} before configuring it with -A"
      echo "$line" >>"$translated"
    elif [[ $line =~ ^(([^/\ ]+)/(Debug|Release)/app\.exe)$ ]]; then
      [ -n "${folder_bits[${BASH_REMATCH[2]}]:-}" ] ||
        fail "the Visual Studio commands start ${BASH_REMATCH[1]} from a folder they did not configure"
      programs+=("${BASH_REMATCH[1]}")
    else
      fail "a line of the Visual Studio commands that this check cannot follow: $line"
    fi
  done <"$block"
  (cd "$project" && bash -euo pipefail "$translated") >"$block.log" 2>&1 ||
    { cat "$block.log"; fail "the page's Visual Studio commands failed (with Ninja and mingw-w64)"; }
  # Without --config the build is Debug, in the folder's Debug subfolder.
  for folder in "${!folder_bits[@]}"; do
    (cd "$project" && cmake --build "$folder") >>"$block.log" 2>&1 ||
      { cat "$block.log"; fail "$folder: the build without --config failed"; }
    programs+=("$folder/Debug/app.exe")
  done
done <"$work/blocks/visual-studio"
[ "${#folder_bits[@]}" -ge 2 ] && [ "$(printf '%s\n' "${folder_bits[@]}" | sort -u | wc -l)" -eq 2 ] ||
  fail "the Visual Studio commands do not build both -A Win32 and -A x64"

bitness() { objdump -f "$1" | sed -n 's/.*file format pei-\(i386\|x86-64\).*/\1/p'; }
declare -A seen
for program in "${programs[@]}"; do
  [ -f "$project/$program" ] || fail "$program: the page's commands did not write it"
  bits=$(bitness "$project/$program") beside=$(dirname "$project/$program")/dblbridge.dll
  [ -n "$bits" ] || fail "$program: not a Windows program"
  [ -f "$beside" ] && [ "$(bitness "$beside")" = "$bits" ] ||
    fail "$program: no $bits dblbridge.dll beside it"
  if [ -n "${folder_bits[${program%%/*}]:-}" ] && [ "${folder_bits[${program%%/*}]}" != "$bits" ]; then
    fail "$program: $bits, not what -A of its build folder asks for"
  fi
  # A block ```text output NAME is what the programs whose file name starts
  # with NAME print.
  said=$expected
  for named in "$work"/blocks/output-*; do
    if [ -e "$named" ] && [[ $(basename "$program") == "${named##*/output-}"* ]]; then
      said=$(cat "$(cat "$named")")
    fi
  done
  output=$(cd "$project" && run "$program" | tr -d '\r') || fail "$program: status $?, output: $output"
  [ "$output" = "$said" ] || fail "$program printed:"$'\n'"$output"$'\n'"the page says:"$'\n'"$said"
  seen[$bits]=1
  echo "$program ($bits): runs beside its module and prints what the page says"
done
[ -n "${seen[i386]:-}" ] && [ -n "${seen[x86-64]:-}" ] || fail "the page builds no program of one bitness"
for named in "$work"/blocks/output-*; do
  [ -e "$named" ] || continue
  printf '%s\n' "${programs[@]}" | grep -q "\(^\|/\)${named##*/output-}[^/]*\$" ||
    fail "the page builds no program named ${named##*/output-}... to print its output ${named##*/output-} block"
done

# The zip's folder, which the VBA guide copies beside workbooks, holds what
# the zip put there and nothing that the page's commands wrote.
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "the page's commands changed a file of the zip's folder"
extra=$(comm -13 <({ echo SHA256SUMS; cut -d' ' -f3- "$release/SHA256SUMS"; } | sort) \
  <(cd "$release" && find . -type f -printf '%P\n' | sort))
[ -z "$extra" ] || fail "the page's commands wrote into the zip's folder:"$'\n'"$extra"
echo "the zip's folder holds what the zip put there, nothing more"

# What the page says happens without its advice.
cd "$project"
zip=../$(basename "$release")
x87_count=$(grep -o 'counts [0-9]* of the 1000 reciprocals as exact' "$page" | grep -o '[0-9]*' | sed -n 1p)
[ -n "$x87_count" ] || fail "the page no longer says what the x87 build counts"
i686-w64-mingw32-gcc -I "$zip/include" app.c -L "$zip/x86" -ldblbridge -o x86/app32-x87.exe
if output=$(run x86/app32-x87.exe | tr -d '\r'); then
  fail "built without -msse2 -mfpmath=sse, app.c still counts every reciprocal exact"
fi
grep -q "^deliverVBA: 1000 reciprocals, $x87_count of them 1/k exactly\$" <<<"$output" ||
  fail "built without -msse2 -mfpmath=sse, app.c printed, not the page's $x87_count:"$'\n'"$output"
echo "32-bit without -msse2 -mfpmath=sse: $x87_count of the 1000 exact, as the page says"

i686-w64-mingw32-g++ -msse2 -mfpmath=sse -I "$zip/include" app.c -L "$zip/x86" -ldblbridge \
  -o x86/app32-shared-libgcc.exe
# grep reads all of objdump's output: with -q it would stop at the match, and
# pipefail would take objdump's SIGPIPE for a miss.
objdump -p x86/app32-shared-libgcc.exe | grep 'DLL Name: libgcc_s_dw2-1.dll' >/dev/null ||
  fail "the 32-bit g++ program does not need libgcc_s_dw2-1.dll, as the page says it does"
set +e
run x86/app32-shared-libgcc.exe >/dev/null 2>&1
status=$?
set -e
[ "$status" -eq 53 ] || fail "the 32-bit g++ program without -static-libgcc ended with status $status, not 53"
echo "32-bit g++ without -static-libgcc: imports libgcc_s_dw2-1.dll, Wine status 53, as the page says"

# Beside the other bitness's module, started as the page says: plain wine,
# WINEDEBUG=-all, first in a prefix that does not exist yet, then again.
cp x86/app32.exe x64/app32-beside-x64.exe
fresh=$work/fresh-prefix
said=$(sed "s|/home/you/.wine|$fresh|g" "$(cat "$work/blocks/fresh-prefix")")
for start in first second; do
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$fresh" WINEDEBUG=-all wine x64/app32-beside-x64.exe \
    >"$work/beside.out" 2>"$work/beside.err"
  status=$?
  set -e
  [ "$status" -eq 53 ] || fail "a 32-bit program beside the 64-bit module, $start start: status $status, not 53"
  [ ! -s "$work/beside.out" ] || fail "a 32-bit program beside the 64-bit module printed: $(cat "$work/beside.out")"
  errors=$(tr -d '\r' <"$work/beside.err")
  if [ $start = first ]; then
    [ "$errors" = "$said" ] ||
      fail "in a new prefix Wine printed:"$'\n'"$errors"$'\n'"the page says:"$'\n'"$said"
  else
    [ -z "$errors" ] || fail "in a prefix that exists, Wine printed: $errors"
  fi
done
WINEPREFIX="$fresh" wineserver -k 2>/dev/null || true
echo "a program beside the module of the other bitness: status 53; in a new prefix Wine's two lines, then nothing, as the page says"

if cmake -S . -B build32-prefix-path -DCMAKE_TOOLCHAIN_FILE="$PWD/mingw-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$release" >"$work/prefix-path.log" 2>&1; then
  fail "under the page's toolchain file, CMAKE_PREFIX_PATH found the package after all"
fi
grep -q 'Could not find a package configuration file provided by "dblbridge"' "$work/prefix-path.log" ||
  { cat "$work/prefix-path.log"; fail "under the page's toolchain file, CMake failed otherwise"; }
echo "under the page's toolchain file: CMAKE_PREFIX_PATH does not find the package, as the page says"
[ -z "$given_page" ] || exit 0

# Each fault: a sed script for the zip's page, what the check must say.
faults=(
  's/ saved as `mingw-i686.cmake` in the$/ in the/|only in its fence.s info string'
  's|-o x86/app32.exe|-o ../dblbridge-*/x86/app32.exe||wrote into the zip.s folder'
  's|CMAKE_TOOLCHAIN_FILE="$PWD/mingw-i686.cmake"|CMAKE_TOOLCHAIN_FILE="$PWD/toolchain.cmake"|'\
'|names the toolchain file .*toolchain.cmake, which the page does not save'
  's/ -A Win32 / /|cannot follow: cmake -S . -B build-x86 -G'
  's|^\( *\)build-x64\\Release\\app.exe|\1build-x64\\app.exe|'\
'|cannot follow: build-x64/app.exe'
  's/has been updated/was updated/|in a new prefix Wine printed'
)
# The faulty pages are followed side by side (as many at once as
# cmake/test-jobs.sh says), each in a folder of its own, then judged in
# this order.
jobs=$("$source_dir/cmake/test-jobs.sh")
for ((n = 0; n < ${#faults[@]}; ++n)); do
  fault=${faults[n]}
  script=${fault%|*}
  script=${script//dblbridge-\*/$(basename "$release")}
  copy=$work/faulty-page-$n.md
  sed "$script" "$page" >"$copy"
  ! cmp -s "$copy" "$page" || fail "the fault $script changes nothing of the page"
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (
    status=0
    bash "$self" "$source_dir" "$work/fault-$n" "$prefix" "$zip_file" "$copy" >"$work/fault-$n.log" 2>&1 ||
      status=$?
    echo $status >"$work/fault-$n.status"
  ) &
done
wait
for ((n = 0; n < ${#faults[@]}; ++n)); do
  fault=${faults[n]} log=$work/fault-$n.log
  script=${fault%|*} said=${fault##*|}
  script=${script//dblbridge-\*/$(basename "$release")}
  status=$(cat "$work/fault-$n.status" 2>/dev/null) || fail "the check of the page with the fault $script did not end"
  [ "$status" -ne 0 ] || fail "the check passed the page with the fault $script"
  grep -q -- "$said" "$log" ||
    { cat "$log"; fail "the check failed the page with the fault $script, but without '$said'"; }
  echo "fails: $(grep -m1 -- "$said" "$log")"
done
