#!/bin/bash
# Makes the distribution zip twice with `make dist` from the same tree, the
# second time in a time zone 14 hours east of UTC and under umask 077, and
# requires the two zips to be the same byte for byte. The runs are seconds
# apart, so files written afresh by each run differ in their own times; the
# zone moves local time and the umask the permissions of what is written.
# Then every file of the zip must lie in the one folder dblbridge-<version>/
# and carry the time of the last commit (zip keeps it to two seconds), and the
# demo workbook and the add-in must be at its top. (The zip's README's steps
# to rebuild it from its commit are run on the first zip by
# rebuild-from-commit.sh.)
# usage: reproducible-zip.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(realpath "$1") work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work/unpacked"
dist() { make -C "$source_dir" dist DIST_DIR="$work/$1" >"$work/$1.log" 2>&1 ||
  { cat "$work/$1.log"; exit 1; }; }
dist first
(umask 077 && TZ=Pacific/Kiritimati dist second)
first=$(echo "$work"/first/*.zip) second=$work/second/$(basename "$first")
cmp "$first" "$second" || { echo "make dist run twice gave two different zips"; exit 1; }
echo "$(basename "$first"): the same $(stat -c %s "$first") bytes from both runs"

version=$(sed -n 's/^project(dblbridge VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
commit=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
(cd "$work/unpacked" && TZ=UTC0 cmake -E tar xf "$first")
top=$(ls -A "$work/unpacked")
[ "$top" = "dblbridge-$version" ] ||
  { echo "the zip's top holds '$top', not the one folder dblbridge-$version"; exit 1; }
files=0
while read -r time file; do
  files=$((files + 1))
  [ $((time - commit)) -ge -1 ] && [ $((time - commit)) -le 1 ] ||
    { echo "$file: time $(date -u -d @"$time"), the commit's is $(date -u -d @"$commit")"; exit 1; }
done < <(find "$work/unpacked" -type f -printf '%T@ %P\n' | sed 's/\.[0-9]* / /')
[ "$files" -gt 0 ] || { echo "the zip holds no file"; exit 1; }
# The Excel files sit at the top, beside x86/ and x64/, where their macros
# look for the module.
for office_file in DblBridgeDemo.xlsm DblBridge.xlam; do
  [ -s "$work/unpacked/dblbridge-$version/$office_file" ] ||
    { echo "the zip has no $office_file in dblbridge-$version/"; exit 1; }
done
echo "all $files files in dblbridge-$version/, with the last commit's time ($(date -u -d @"$commit"))"
