#!/bin/bash
# Folders of the checker's temporary copies that runs which crashed or were
# stopped left behind: the next run removes those that are provably such a
# folder (its name with a process number that no process has and the random
# digits, nothing in it but the copy, a read-only one too) and leaves every
# other alone.
# usage: left-folders.sh PREFIX MODULE CHECKER... (PREFIX: the Wine prefix)
set -uo pipefail
prefix=$1 module=$2
shift 2
"$@" --help >/dev/null # the prefix made, if no run has made it yet
temp=$(echo "$prefix"/drive_c/users/*/Temp)
[ -d "$temp" ] || { echo "no temporary folder in $prefix"; exit 1; }
# A run's folder: the stem, its process number and 32 random hex digits.
hex=0123456789abcdef0123456789abcdef
left=(dblbridge-check-999999-$hex dblbridge-check-999998-${hex//a/b})
kept=(dblbridge-check-999997-$hex dblbridge-check-999999-x dblbridge-check-other
  dblbridge-check-999996 dblbridge-check-999995-${hex:1} dblbridge-check-999994-${hex^^})
# The user's file first: a run beside this one may look at any moment.
mkdir -p "$temp/dblbridge-check-999997-$hex"
echo "a file of the user's" >"$temp/dblbridge-check-999997-$hex/notes.txt"
for name in "${left[@]}" "${kept[@]}"; do
  mkdir -p "$temp/$name"
  echo copy >"$temp/$name/dblbridge-copy.dll"
done
# A copy of a read-only module is read-only itself, and is removed all the same.
chmod a-w "$temp/${left[1]}/dblbridge-copy.dll"
"$@" "$module" | tr -d '\r' | tail -n 1
problems=()
for name in "${left[@]}"; do
  [ -e "$temp/$name" ] && problems+=("$name was left")
done
for name in "${kept[@]}"; do
  [ -e "$temp/$name/dblbridge-copy.dll" ] || problems+=("$name, not a crashed run's, was removed")
  chmod -R u+w "$temp/$name"
  rm -rf "${temp:?}/$name"
done
[ ${#problems[@]} -eq 0 ] && echo "the left folders removed, the others kept" && exit 0
printf '%s\n' "${problems[@]}"
exit 1
