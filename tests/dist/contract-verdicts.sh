#!/bin/bash
# The verdicts that docs/contract.md shows are the ones the 32-bit checker
# prints: each line of the page's code blocks that starts with "VERDICT: "
# must be, word for word, the last line the checker prints for one of these
# modules, with the module's path as the checker prints it put in place of
# the page's (C:\Tools\dblbridge-1.0.0\x86\dblbridge.dll for the product,
# C:\Tools\copy\dblbridge.dll for the others; the verdicts that name the
# file alone name it so on the page too), and the page must show the verdict
# of every one of them: the product, a module that adds in reverse order
# (every check made, some failed), and the early verdicts of a missing file,
# a text file, the 64-bit module, the module cut short, one with a TLS
# callback, one that imports from a DLL that is not there, and modules that
# crash, hang in a call, hang at FreeLibrary and end the process at load.
# Then copies of the page with one fault each (other words in a verdict, a
# verdict left out, one the checker never prints) must fail.
# usage: contract-verdicts.sh SOURCE_DIR WORK_DIR WINE_PREFIX X86_BUILD X64_BUILD
set -euo pipefail
# The page gives a user's figures: the waits are a user's, whatever the
# tests' time scale.
unset DBLBRIDGE_TEST_TIME_SCALE
source_dir=$(realpath "$1") work=$(realpath -m "$2") prefix=$(realpath -m "$3")
x86=$(realpath "$4") x64=$(realpath "$5")
rm -rf "$work"
mkdir -p "$work/text" "$work/other" "$work/cut" "$work/runs" "$work/import"
echo "a text file, not a module" >"$work/text/notes.dll"
cp "$x64/bin/dblbridge.dll" "$work/other/dblbridge.dll"
head -c 3000 "$x86/bin/dblbridge.dll" >"$work/cut/dblbridge.dll"
# A module with no other fault than an import from nosuch.dll.
(
  cd "$work/import"
  printf 'LIBRARY nosuch.dll\nEXPORTS\nnosuch_fn\n' >nosuch.def
  i686-w64-mingw32-dlltool -d nosuch.def -l libnosuch.a
  printf '%s\n' '__declspec(dllimport) int nosuch_fn(void);' \
    'int __stdcall receiveVBA(double *a, int n) { return a == 0 ? n : nosuch_fn(); }' \
    'int __stdcall entry(void *h, unsigned r, void *p) { return h != 0 || r != 0 || p != 0; }' >import.c
  i686-w64-mingw32-gcc -shared -nostdlib -o dblbridge.dll import.c -L. -lnosuch \
    -Wl,--kill-at -Wl,-e,_entry@12
)
product='C:\Tools\dblbridge-1.0.0\x86\dblbridge.dll' copy='C:\Tools\copy\dblbridge.dll'
# name|file|the page's path for it
cases=(
  "product|$x86/bin/dblbridge.dll|$product"
  "reversed sum|$x86/cases/reversed-sum/dblbridge.dll|$copy"
  "missing file|$x86/cases/none/dblbridge.dll|$copy"
  "text file|$work/text/notes.dll|$copy"
  "64-bit module|$work/other/dblbridge.dll|$copy"
  "cut short|$work/cut/dblbridge.dll|$copy"
  "TLS callback|$x86/cases/tls-callback/dblbridge.dll|$copy"
  "missing import|$work/import/dblbridge.dll|$copy"
  "crash|$x86/cases/misaligned/dblbridge.dll|$copy"
  "hang at FreeLibrary|$x86/cases/unload-hang/dblbridge.dll|$copy"
  "hang in a call|$x86/cases/hangs-unseen/dblbridge.dll|$copy"
  "end at load|$x86/cases/exits-at-attach/dblbridge.dll|$copy"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name file _ <<<"$case"
  [ "$name" = "missing file" ] || [ -f "$file" ] || { echo "$name: $file is not built"; exit 1; }
  (cd "$x86/bin" && "$source_dir/cmake/wine-run.sh" "$prefix" dblbridge-check.exe "$file" \
    >"$work/runs/$name" 2>/dev/null || true) &
done
wait
declare -A verdict
for case in "${cases[@]}"; do
  IFS='|' read -r name file shown <<<"$case"
  report=$(tr -d '\r' <"$work/runs/$name")
  path=$(sed -n '1s/^dblbridge-check [0-9.]* (32-bit) for //p' <<<"$report")
  last=$(tail -n 1 <<<"$report")
  [[ -n $path && $last == "VERDICT: "* ]] || { echo "$report"; echo "$name: no verdict"; exit 1; }
  verdict[$name]=${last//"$path"/"$shown"}
done

# The page's verdicts against the checker's; prints what differs.
judge() {
  local page=$1 line name found
  declare -A shown=()
  while read -r line; do
    found=
    for name in "${!verdict[@]}"; do
      [ "$line" = "${verdict[$name]}" ] && found=$name
    done
    if [ -n "$found" ]; then
      shown[$found]=1
    else
      echo "the page shows a verdict that the checker does not print: $line"
    fi
  done < <(awk '/^ *```/ { inside = !inside; next } inside' "$page" | sed -n 's/^ *\(VERDICT: .*\)/\1/p')
  for name in "${!verdict[@]}"; do
    [ -n "${shown[$name]:-}" ] || echo "the page does not show the verdict for the $name: ${verdict[$name]}"
  done
}
page=$source_dir/docs/contract.md
problems=$(judge "$page")
[ -z "$problems" ] || { echo "$problems"; exit 1; }
echo "docs/contract.md shows the checker's verdicts word for word: ${!verdict[*]}"

faults=(
  's/- 15 of 105 checks failed for/- 15 checks failed for/@@does not print: VERDICT: FAIL - 15 checks failed'
  '/dblbridge.dll hung in receiveVBA/d@@does not show the verdict for the hang in a call'
  's/ended the checks in LoadLibrary/ended in LoadLibrary/@@does not print: VERDICT: FAIL - C:\Tools\copy\dblbridge.dll ended in'
)
for fault in "${faults[@]}"; do
  script=${fault%@@*} said=${fault#*@@}
  sed "$script" "$page" >"$work/faulty.md"
  ! cmp -s "$work/faulty.md" "$page" || { echo "the fault $script changes nothing of the page"; exit 1; }
  problems=$(judge "$work/faulty.md")
  grep -qF -- "$said" <<<"$problems" ||
    { echo "$problems"; echo "the page with the fault $script: not '$said'"; exit 1; }
  echo "fails: $(grep -m1 -F -- "$said" <<<"$problems")"
done
