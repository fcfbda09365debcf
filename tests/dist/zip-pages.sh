#!/bin/bash
# The check of the zip's pages (cmake/zip-pages.pl, run by make dist): the
# unpacked zip passes it, and each copy of it with one fault fails, naming
# the page: a link to a page that stays in the source tree, to a heading
# its page lacks, or to a file outside the zip; a command or a path of the
# source tree in the prose or in a code block, and one broken across two
# lines; a page of docs/ that README.md does not link; README.md naming
# a command of the tree other than make dist, which rebuilds the zip, and
# another page naming make dist. A tree span without
# its zip half stops the page from being made.
# usage: zip-pages.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(realpath "$1") work=$(realpath -m "$2")
pages=$source_dir/cmake/zip-pages.pl
rm -rf "$work"
mkdir -p "$work/unpacked"
make -C "$source_dir" dist DIST_DIR="$work" >"$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
cmake -E chdir "$work/unpacked" cmake -E tar xf "$work"/dblbridge-*-windows.zip
release=$(echo "$work"/unpacked/dblbridge-*)
perl "$pages" check "$release" || { echo "the zip's own pages fail the check"; exit 1; }
echo "the zip's pages: every link inside the zip, no mention of the source tree"
touch "$work/unpacked/outside.txt"

# Each fault: a page of the copy, the text appended to it, what the check must say.
faults=(
  "docs/vba.md|See [Building and testing](building-and-testing.md).|docs/vba.md:.*building-and-testing"
  "docs/vba.md|See [the contract](contract.md#no-such-heading).|docs/vba.md:.*names a heading"
  "docs/c-and-cpp.md|See [this](../../outside.txt).|docs/c-and-cpp.md:.*leads to nothing in the zip"
  "docs/contract.md|Run \`make test\` first.|docs/contract.md:.*make test"
  "docs/contract.md|\`\`\`"$'\n'"ctest --preset win32"$'\n'"\`\`\`|docs/contract.md:.*ctest"
  "docs/vba.md|The checks are in tests/vba/.|docs/vba.md:.*tests/"
  "docs/vba.md|Read it in this source"$'\n'"tree.|docs/vba.md:.*(source tree)"
  "docs/extra.md|An extra page.|README.md does not link docs/extra.md"
  "README.md|Run \`make test\` first.|README.md:.*make test"
  "docs/vba.md|Rebuild it with \`make dist\`.|docs/vba.md:.*make dist"
)
for fault in "${faults[@]}"; do
  IFS='|' read -r -d '' page text said <<<"$fault" || true
  said=${said%$'\n'}
  copy=$work/fault
  rm -rf "$copy"
  cp -r "$release" "$copy"
  printf '\n%s\n' "$text" >>"$copy/$page"
  if perl "$pages" check "$copy" 2>"$work/fault.log"; then
    echo "the check passed $page with: $text"
    exit 1
  fi
  grep -q -- "$said" "$work/fault.log" ||
    { cat "$work/fault.log"; echo "the check failed $page, but without '$said'"; exit 1; }
  echo "fails: $(head -1 "$work/fault.log")"
done

printf 'Text<!-- tree --> without its other half.\n' >"$work/unpaired.md"
if perl "$pages" render "$work/unpaired.md" "$work/unpaired.out" 2>"$work/unpaired.log"; then
  echo "a tree span without its zip half was rendered"
  exit 1
fi
echo "fails: $(cat "$work/unpaired.log")"
