#!/bin/bash
# The source tree's own pages against the tree: README.md and
# docs/building-and-testing.md name (in backticks) every package that
# cmake/install-deps.sh installs; README.md names every target that `make
# help` lists as `make <target>`; every path of the tree that a page names in
# backticks is there (build/ and dist/, which builds make, and paths with a
# <placeholder> aside); the building page's table of faulty modules names
# every .cmake file of tests/faults/ and only files that are there. Then
# copies of the pages with one fault each must fail with the line that names
# it.
# usage: tree-pages.sh SOURCE_DIR [PAGES_DIR]
# (PAGES_DIR: a copy of README.md and docs/ to check in place of the tree's;
# the fault runs use it.)
set -euo pipefail
self=$(realpath "$0") source_dir=$(realpath "$1") pages=$(realpath "${2:-$1}")
faults=()
fault() { faults+=("$*"); }

readme=$pages/README.md building=$pages/docs/building-and-testing.md
packages=$(sed -n '/^packages=(/,/)/p' "$source_dir/cmake/install-deps.sh" |
  sed 's/^packages=(//; s/)//' | tr ' ' '\n' | sed '/^$/d')
[ "$(wc -l <<<"$packages")" -ge 10 ] || fault "cmake/install-deps.sh: its list of packages was not read"
for package in $packages; do
  for page in "$readme" "$building"; do
    grep -qF "\`$package\`" "$page" ||
      fault "${page#"$pages"/}: does not name the package $package that cmake/install-deps.sh installs"
  done
done

targets=$(make -s -C "$source_dir" help | sed -n 's/^make \([a-z]*\)  .*/\1/p')
[ -n "$targets" ] || fault "make help lists no target"
for target in $targets; do
  grep -q "\`make $target[\` ]" "$readme" || fault "README.md: does not name \`make $target\`, which make help lists"
done

top=$(cd "$source_dir" && find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name build ! -name dist -printf '%P|')
for page in "$readme" "$pages"/docs/*.md; do
  while IFS=: read -r number path; do
    path=${path//\`/}
    [ -e "$source_dir/$path" ] || fault "${page#"$pages"/}:$number: names $path, which the tree does not have"
  done < <(grep -noE "\`(${top%|})/[^\` <>]*\`" "$page")
done

listed=$(sed -n 's/^ *| `\([a-zA-Z0-9_]*\.cmake\|CMakeLists\.txt\)` |.*/\1/p' "$building" | sort)
present=$(cd "$source_dir/tests/faults" && ls -- *.cmake | sort)
for file in $(comm -13 <(echo "$listed") <(echo "$present")); do
  fault "docs/building-and-testing.md: its table of faulty modules lacks tests/faults/$file"
done
for file in $listed; do
  [ -f "$source_dir/tests/faults/$file" ] ||
    fault "docs/building-and-testing.md: its table of faulty modules names tests/faults/$file, which is not there"
done

if [ ${#faults[@]} -ne 0 ]; then
  printf '%s\n' "${faults[@]}"
  exit 1
fi
echo "the tree's pages: every package, target, path and fault file they name is the tree's"
[ "$pages" = "$source_dir" ] || exit 0

# Each fault: a page, a sed script for it, what the check must say.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=(
  'README.md@@s/`libgsf-bin`/libgsf-bin/@@README.md: does not name the package libgsf-bin'
  'docs/building-and-testing.md@@s/`python3-uno`/python3-uno/@@building-and-testing.md: does not name the package python3-uno'
  'README.md@@s/`make deps`/`make`/g@@does not name `make deps`'
  'docs/building-and-testing.md@@s|`suite/cases/reference_model.h`|`tests/reference/`|@@names tests/reference/, which the tree does not have'
  'docs/building-and-testing.md@@/^ *| `heap.cmake` |/d@@lacks tests/faults/heap.cmake'
  'docs/building-and-testing.md@@s/^\( *| \)`sums.cmake`/\1`tables.cmake`/@@names tests/faults/tables.cmake, which is not there'
)
for case in "${cases[@]}"; do
  page=${case%%@@*} said=${case##*@@} script=${case#*@@}
  script=${script%@@*}
  rm -rf "$work/pages"
  mkdir -p "$work/pages"
  cp -r "$source_dir/README.md" "$source_dir/docs" "$work/pages/"
  sed -i "$script" "$work/pages/$page"
  ! cmp -s "$work/pages/$page" "$source_dir/$page" || { echo "the fault $script changes nothing of $page"; exit 1; }
  if bash "$self" "$source_dir" "$work/pages" >"$work/log" 2>&1; then
    echo "the check passed $page with the fault $script"
    exit 1
  fi
  grep -qF -- "$said" "$work/log" ||
    { cat "$work/log"; echo "the check failed $page with the fault $script, but without '$said'"; exit 1; }
  echo "fails: $(grep -m1 -F -- "$said" "$work/log")"
done
