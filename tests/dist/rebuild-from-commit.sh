#!/bin/bash
# The zip's README says how to make it again from its commit: its first sh
# block after "Rebuilding this zip" is run as written in a folder of its
# own, with SOURCE_DIR as the repository's address and, as the zip a user
# has, one made from the commit alone (ZIP, made by `make dist` in
# SOURCE_DIR, when nothing in the tree is uncommitted, else one from a clean
# clone), and must print "the same zip". It builds everything again in a
# fresh clone, and needs nothing of SOURCE_DIR's build trees, so make test
# runs it beside the other checks of the distribution.
# usage: rebuild-from-commit.sh SOURCE_DIR ZIP WORK_DIR
set -euo pipefail
source_dir=$(realpath "$1") first=$(realpath "$2") work=$(realpath -m "$3")
rm -rf "$work"
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$first")
readme=$(echo "$work"/unpacked/dblbridge-*/README.md)
steps=$work/rebuild-steps.sh
awk '/^## Rebuilding this zip/ { section = 1 } section && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit } inside { print }' "$readme" >"$steps"
[ -s "$steps" ] || { echo "the zip's README says nowhere how to rebuild it"; exit 1; }
head_commit=$(git -C "$source_dir" rev-parse HEAD)
grep -qx "git checkout $head_commit" "$steps" ||
  { cat "$steps"; echo "the README's steps do not check out the commit $head_commit"; exit 1; }
if [ -z "$(git -C "$source_dir" status --porcelain)" ]; then
  users_zip=$first
else
  echo "the tree has uncommitted changes: the zip to compare with is made in a clean clone of $head_commit"
  git clone -q "$source_dir" "$work/clean-clone"
  git -C "$work/clean-clone" -c advice.detachedHead=false checkout -q "$head_commit"
  make -C "$work/clean-clone" dist >"$work/clean-clone.log" 2>&1 || { cat "$work/clean-clone.log"; exit 1; }
  users_zip=$(echo "$work"/clean-clone/dist/*.zip)
fi
sed -i -e "s|<the source repository's address>|$source_dir|" \
  -e "s|~/Downloads/\(dblbridge-[^ ]*-windows.zip\)|$users_zip|" "$steps"
mkdir -p "$work/rebuild"
echo "--- the README's steps, with this tree as the repository:"
cat "$steps"
(cd "$work/rebuild" && bash -eu "$steps") >"$work/rebuild.log" 2>&1 ||
  { cat "$work/rebuild.log"; echo "the README's steps to rebuild the zip failed"; exit 1; }
[ "$(tail -n 1 "$work/rebuild.log")" = "the same zip" ] ||
  { cat "$work/rebuild.log"; echo "the README's steps did not end with: the same zip"; exit 1; }
echo "the README's steps, run in a fresh clone, made the same zip"
