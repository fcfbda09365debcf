#!/bin/bash
# The programs' application manifest, read back from each program's
# resources: one RT_MANIFEST of id 1 that makes it long-path aware, runs it
# as the invoking user and names Windows 10 among its systems.
# usage: manifest.sh WINDRES PROGRAM...
set -uo pipefail
windres=$1
shift
problems=()
for program in "$@"; do
  resources=$("$windres" -i "$program" -O rc 2>&1)
  # The manifest's text, with the rc quoting undone.
  manifest=$(sed -n '/^1 24 /,/^END/p' <<<"$resources" | sed -n 's/^  "\(.*\)\\n"$/\1/p' |
    sed 's/""/"/g')
  name=$(basename "$program")
  [ -n "$manifest" ] || { problems+=("$name has no RT_MANIFEST of id 1"); continue; }
  grep -q '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    <<<"$manifest" || problems+=("$name is not long-path aware")
  grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
    problems+=("$name does not run as its invoker")
  grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' <<<"$manifest" ||
    problems+=("$name does not name Windows 10 as supported")
done
[ ${#problems[@]} -eq 0 ] && echo "each program is long-path aware and runs as its invoker" && exit 0
printf '%s\n' "${problems[@]}"
exit 1
