#!/bin/bash
# What the zip's docs/administrators.md says about the zip's files, held to
# the files: each module imports from msvcrt.dll alone exactly the functions
# the page names, and carries no resources (so no version block) and no
# signature in an unsigned zip; each checker imports no network library and
# no registry function, and its manifest asks for no elevation; the Windows
# functions that the page's table gives for each VBA module are the ones
# that module declares; a run of each checker under Wine passes and leaves
# nothing in the prefix's temporary folder and nothing new in the zip's
# folder. Copies of the page with one fault each (a function left out of
# the module's list, a Declare left out of the table) must fail.
# usage: administrators-page.sh SOURCE_DIR WORK_DIR WINE_PREFIX [ZIP PAGE]
set -euo pipefail
self=$(realpath "$0") source_dir=$(realpath "$1") work=$(realpath -m "$2") prefix=$(realpath -m "$3")
given_zip=${4:+$(realpath "$4")} given_page=${5:+$(realpath "$5")}
fail() { echo "$*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked"
if [ -z "$given_zip" ]; then
  make -C "$source_dir" dist DIST_DIR="$work" >"$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
  zip_file=$(echo "$work"/dblbridge-*-windows.zip)
else
  zip_file=$given_zip
fi
cmake -E chdir "$work/unpacked" cmake -E tar xf "$zip_file"
release=$(echo "$work"/unpacked/dblbridge-*)
page=${given_page:-$release/docs/administrators.md}

# The page's row for a file (its first cell starts with FIRST) and the
# backticked names in it, one a line.
row() { grep -m1 -F -- "| \`$1" "$page" || true; }
names() { grep -o '`[A-Za-z_][A-Za-z0-9_]*`' | tr -d '`' | sort -u; }
imports() { objdump -p "$1" | awk '/DLL Name:/ { dll = $3 } /^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print dll, $NF }'; }

module_row=$(row 'x86\dblbridge.dll')
[ -n "$module_row" ] || fail "the page has no row for the modules"
said_functions=$(sed 's/.*`msvcrt.dll` (\([^)]*\)).*/\1/' <<<"$module_row" | names)
for arch in x86 x64; do
  module=$release/$arch/dblbridge.dll
  dlls=$(imports "$module" | cut -d' ' -f1 | sort -u)
  [ "$dlls" = msvcrt.dll ] || fail "$arch/dblbridge.dll imports from $dlls, not msvcrt.dll alone"
  functions=$(imports "$module" | cut -d' ' -f2 | sort -u)
  [ "$functions" = "$said_functions" ] ||
    fail "$arch/dblbridge.dll imports"$'\n'"$functions"$'\n'"the page says"$'\n'"$said_functions"
  objdump -p "$module" | grep -E 'Entry 2 0+ 0+ Resource Directory' >/dev/null ||
    fail "$arch/dblbridge.dll carries resources"
  objdump -p "$module" | grep -E 'Entry 4 0+ 0+ Security Directory' >/dev/null ||
    fail "$arch/dblbridge.dll carries a signature in an unsigned zip"
done
echo "both modules: imports exactly $(tr '\n' ' ' <<<"$said_functions")from msvcrt.dll, no resources, no signature"

grep -qF 'no registry function and no network library' <<<"$(row 'x86\dblbridge-check.exe')" ||
  fail "the page no longer says what the checker does not import"
for arch in x86 x64; do
  checker=$release/$arch/dblbridge-check.exe
  network=$(imports "$checker" | cut -d' ' -f1 | sort -u |
    grep -iE '^(ws2_32|wsock32|mswsock|wininet|winhttp|urlmon|iphlpapi|dnsapi|netapi32|mpr)\.dll$' || true)
  [ -z "$network" ] || fail "$arch/dblbridge-check.exe imports the network library $network"
  registry=$(imports "$checker" | cut -d' ' -f2 | grep -E '^(Reg|SHReg|SHGetValue|SHSetValue)' || true)
  [ -z "$registry" ] || fail "$arch/dblbridge-check.exe imports the registry functions $registry"
  grep -qa 'requestedExecutionLevel level="asInvoker"' "$checker" ||
    fail "$arch/dblbridge-check.exe: its manifest does not ask for asInvoker"
  objdump -p "$checker" | grep -E 'Entry 4 0+ 0+ Security Directory' >/dev/null ||
    fail "$arch/dblbridge-check.exe carries a signature in an unsigned zip"
done
echo "both checkers: no network library, no registry function, asInvoker, no signature"

# The Declares: each VBA module's libraries and functions against the
# page's table.
for module in "$release"/vba/*.bas "$release"/vba/*.cls; do
  name=$(basename "$module")
  declared=$(tr -d '\r' <"$module" | sed -n 's/.*Declare \(PtrSafe \)\?\(Function\|Sub\) \([A-Za-z_]*\) Lib "\([^"]*\)"\(.*Alias "\([^"]*\)"\)\?.*/\4|\6|\3/p' |
    awk -F'|' '{ print $1, ($2 == "" ? $3 : $2) }' | sort -u) || true
  table=$(grep -F "| \`$name\` |" "$page" |
    awk -F'|' '{ gsub(/[` ]/, "", $3); n = split($4, f, ","); for (i = 1; i <= n; ++i) { gsub(/[` ]/, "", f[i]); print $3, f[i] } }' |
    sort -u) || true
  [ "$declared" = "$table" ] ||
    fail "$name declares"$'\n'"$declared"$'\n'"the page's table says"$'\n'"$table"
done
echo "the page's table of Declares: every library and function that each VBA module declares, and no other"
[ -z "$given_page" ] || exit 0

# A run of each checker: nothing left in the temporary folder, nothing new
# in the zip's folder. (A checker removes the copies that earlier runs
# which hung left there, so folders may go; none may come.)
temp_folders() { find "$prefix/drive_c/users" -maxdepth 5 -name 'dblbridge-check-*' 2>/dev/null | sort; }
before=$(temp_folders)
for arch in x86 x64; do
  report=$(cd "$release/$arch" && "$source_dir/cmake/wine-run.sh" "$prefix" dblbridge-check.exe 2>/dev/null | tr -d '\r') ||
    fail "$arch/dblbridge-check.exe did not pass its module: $report"
  grep -q '^VERDICT: PASS' <<<"$report" || fail "$arch/dblbridge-check.exe: $report"
done
left=$(comm -13 <(echo "$before") <(temp_folders))
[ -z "$left" ] || fail "the checkers left in the temporary folder: $left"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "a checker changed a file of the zip"
extra=$(comm -13 <({ echo SHA256SUMS; cut -d' ' -f3- "$release/SHA256SUMS"; } | sort) \
  <(cd "$release" && find . -type f -printf '%P\n' | sort))
[ -z "$extra" ] || fail "a checker wrote into the zip's folder: $extra"
echo "both checkers pass their modules and leave nothing in the temporary folder or the zip's folder"

faults=(
  's/`calloc`, `free`, //|imports'
  's/`ReadFile`, //|DblBridge.bas declares'
)
for fault in "${faults[@]}"; do
  script=${fault%|*} said=${fault##*|}
  copy=$work/faulty-page.md
  sed "$script" "$page" >"$copy"
  ! cmp -s "$copy" "$page" || fail "the fault $script changes nothing of the page"
  if bash "$self" "$source_dir" "$work/fault" "$prefix" "$zip_file" "$copy" >"$work/fault.log" 2>&1; then
    fail "the check passed the page with the fault $script"
  fi
  grep -q -- "$said" "$work/fault.log" || { cat "$work/fault.log"; fail "the fault $script failed otherwise"; }
  echo "fails: $script"
done
