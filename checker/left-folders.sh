#!/bin/bash
# Folders of the checker's temporary copies that runs which crashed or were
# stopped left behind: the next run removes those that are provably such a
# folder (its name, a process number that no process has, nothing in it but
# the copy) and leaves every other alone.
# usage: left-folders.sh PREFIX MODULE CHECKER... (PREFIX: the Wine prefix)
set -uo pipefail
prefix=$1 module=$2
shift 2
"$@" --help >/dev/null # the prefix made, if no run has made it yet
temp=$(echo "$prefix"/drive_c/users/*/Temp)
[ -d "$temp" ] || { echo "no temporary folder in $prefix"; exit 1; }
left=(dblbridge-check-999999 dblbridge-check-999998-1)
kept=(dblbridge-check-999997 dblbridge-check-999999-x dblbridge-check-other)
# The user's file first: a run beside this one may look at any moment.
mkdir -p "$temp/dblbridge-check-999997"
echo "a file of the user's" >"$temp/dblbridge-check-999997/notes.txt"
for name in "${left[@]}" "${kept[@]}"; do
  mkdir -p "$temp/$name"
  echo copy >"$temp/$name/dblbridge-copy.dll"
done
"$@" "$module" | tr -d '\r' | tail -n 1
problems=()
for name in "${left[@]}"; do
  [ -e "$temp/$name" ] && problems+=("$name was left")
done
for name in "${kept[@]}"; do
  [ -e "$temp/$name/dblbridge-copy.dll" ] || problems+=("$name, not a crashed run's, was removed")
  rm -rf "${temp:?}/$name"
done
[ ${#problems[@]} -eq 0 ] && echo "the left folders removed, the others kept" && exit 0
printf '%s\n' "${problems[@]}"
exit 1
