#!/bin/bash
# The zip's HTML pages: every .md page of the zip has its .html page beside
# it and no .html page is without one; no page has a script, an event
# attribute or markup that the renderer dropped, and each forbids scripts
# and loading anything by its policy; every link without a scheme leads to
# a file of the zip (to an .html page, never a .md one), every #anchor to an
# id of its page, and no id is repeated; a Markdown table is an HTML table.
# README.txt has Windows line ends, lines that Notepad shows whole, and
# names every HTML page of docs\, each of which is there. Copies with one
# fault each (a link to no file, to an id that is not there, to a .md page,
# a script) must fail that check. Then the publisher's contact: a value with
# markup in it, made into a zip from copies of the builds' files, shows as
# written in the pages, escaped in the HTML, as given in README.txt; values
# with a control character, or too long, stop both the configuration and
# make dist.
# usage: zip-html.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(realpath "$1") work=$(realpath -m "$2")
fail() { echo "$*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked"
make -C "$source_dir" dist DIST_DIR="$work" >"$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
cmake -E chdir "$work/unpacked" cmake -E tar xf "$work"/dblbridge-*-windows.zip
release=$(echo "$work"/unpacked/dblbridge-*)

# Prints one line per fault of the HTML pages of FOLDER.
html_faults() {
  perl -e '
    use strict; use warnings; use Cwd qw(realpath); use File::Basename qw(dirname);
    my $folder = realpath($ARGV[0]);
    sub slurp { open(my $in, "<:raw", $_[0]) or die "$_[0]: $!\n"; local $/; <$in> }
    my @pages = sort grep { -f } map { glob("$folder/$_") } ("*.html", "*/*.html", "*.md", "*/*.md");
    my (%ids, @faults);
    for my $page (grep { /\.html$/ } @pages) {
      my $html = slurp($page);
      my %seen;
      while ($html =~ /\bid="([^"]*)"/g) {
        push @faults, "$page: the id $1 twice" if $seen{$1}++;
      }
      $ids{$page} = \%seen;
    }
    for my $page (@pages) {
      my $name = substr($page, length($folder) + 1);
      (my $other = $page) =~ s/\.(md|html)$/$1 eq "md" ? ".html" : ".md"/e;
      push @faults, "$name: no page beside it in the other format" unless -f $other;
      next unless $page =~ /\.html$/;
      my $html = slurp($page);
      push @faults, "$name: a script" if $html =~ /<script/i;
      push @faults, "$name: an event attribute" if $html =~ /<[^>]*\son[a-z]+\s*=/i;
      push @faults, "$name: markup that the renderer dropped" if $html =~ /raw HTML omitted/;
      push @faults, "$name: no policy against scripts"
        unless $html =~ /<meta http-equiv="Content-Security-Policy" content="default-src .none.;/;
      (my $md = slurp($other)) =~ s/^```.*?^```//msg;
      push @faults, "$name: its page has a table, it has none"
        if $md =~ /^\|[-| :]+\|$/m && $html !~ /<table>/;
      while ($html =~ /\bhref="([^"]*)"/g) {
        my $link = $1;
        next if $link =~ /^(?:https?|mailto):/;
        push @faults, "$name: the link $link has another scheme" and next if $link =~ /^[a-z]+:/;
        my ($path, $anchor) = split(/#/, $link, 2);
        my $target = $path eq "" ? $page : realpath(dirname($page) . "/$path");
        if (!defined $target || !-f $target || index($target, "$folder/") != 0) {
          push @faults, "$name: the link $link leads to no file of the zip";
          next;
        }
        push @faults, "$name: the link $link leads to a Markdown page" if $target =~ /\.md$/;
        push @faults, "$name: the link $link names no id of its page"
          if defined $anchor && !($ids{$target} // {})->{$anchor};
      }
    }
    print "$_\n" for @faults;
  ' "$1"
}

faults=$(html_faults "$release")
[ -z "$faults" ] || fail "the zip's HTML pages:"$'\n'"$faults"
count=$(find "$release" -name '*.html' | wc -l)
[ "$count" -ge 5 ] || fail "the zip has $count HTML pages"
links=$(cat "$release"/*.html "$release"/docs/*.html | grep -o 'href="[^"]*#' | wc -l)
[ "$links" -ge 10 ] || fail "the HTML pages have only $links links to headings"
echo "the zip's $count HTML pages: every link and each of their $links anchors lead to a page and an id of the zip"

text=$release/README.txt
[ -f "$text" ] || fail "the zip has no README.txt"
[ "$(grep -c $'\r$' "$text")" = "$(wc -l <"$text")" ] || fail "README.txt has lines without Windows line ends"
long=$(tr -d '\r' <"$text" | awk 'length > 78')
[ -z "$long" ] || fail "README.txt has lines longer than 78 characters: $long"
for page in "$release"/docs/*.html; do
  grep -qF "docs\\$(basename "$page")" "$text" || fail "README.txt does not name docs\\$(basename "$page")"
done
while read -r named; do
  [ -f "$release/${named//\\//}" ] || fail "README.txt names $named, which the zip does not have"
done < <(grep -oE '[^ ]+\.html' "$text")
echo "README.txt: Windows line ends, short lines, every HTML page of docs\\ named, each there"

# Each fault: a page of the copy, what is written into it, what the check must say.
faults=(
  "docs/vba.html|<a href=\"nothing.html\">x</a>|vba.html: the link nothing.html leads to no file"
  "README.html|<a href=\"docs/contract.html#no-such-heading\">x</a>|README.html: the link docs/contract.html#no-such-heading names no id"
  "docs/c-and-cpp.html|<a href=\"vba.md\">x</a>|c-and-cpp.html: the link vba.md leads to a Markdown page"
  "docs/contract.html|<script>alert(1)</script>|contract.html: a script"
  "docs/administrators.html|<p onclick=\"x()\">x</p>|administrators.html: an event attribute"
)
for fault in "${faults[@]}"; do
  IFS='|' read -r page text said <<<"$fault"
  copy=$work/fault
  rm -rf "$copy"
  cp -r "$release" "$copy"
  printf '%s\n' "$text" >>"$copy/$page"
  found=$(html_faults "$copy")
  grep -qF -- "$said" <<<"$found" || fail "the check of $page with $text said:"$'\n'"$found"
  echo "fails: $(grep -m1 -F -- "$said" <<<"$found")"
done

# The contact, with markup and Markdown in it, through copies of the builds'
# files: the pages show it as written.
contact='Jo & "Co" <script>alert(1)</script> [x](javascript:y) *z* `q` a;b @x@ https://example.org/dblbridge'
for arch in 32 64; do
  fake=$work/fake$arch
  mkdir -p "$fake/bin" "$fake/src"
  cp "$source_dir/build/win$arch/bin/dblbridge.dll" "$source_dir/build/win$arch/bin/dblbridge-check.exe" "$fake/bin/"
  cp "$source_dir/build/win$arch/src/libdblbridge.dll.a" "$source_dir/build/win$arch/src/dblbridge.lib" "$fake/src/"
  printf '%s' "$contact" >"$fake/contact.txt"
done
dist() {
  cmake -DSOURCE_DIR="$source_dir" -DX86_BUILD="$work/fake32" -DX64_BUILD="$work/fake64" \
    -DOUTPUT_DIR="$work/$1" -DOFFICE_WRITER="$source_dir/build/linux/bin/dblbridge-office" \
    -P "$source_dir/cmake/dist.cmake"
}
dist contact >"$work/contact.log" 2>&1 || { cat "$work/contact.log"; fail "make dist refused the contact $contact"; }
mkdir -p "$work/contact/unpacked"
cmake -E chdir "$work/contact/unpacked" cmake -E tar xf "$work"/contact/dblbridge-*-windows.zip
shown=$(echo "$work"/contact/unpacked/dblbridge-*)
escaped=$(sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g' <<<"$contact")
for page in README docs/administrators; do
  grep -qF -- "$escaped" "$shown/$page.html" || fail "$page.html does not show the contact as written"
  [ "$(grep -c '<script' "$shown/$page.html")" = 0 ] || fail "$page.html: the contact became a script"
  [ "$(cmark-gfm "$shown/$page.md" | grep -cF -- "$escaped")" = 1 ] ||
    fail "$page.md does not show the contact as written"
done
grep -qxF -- "$contact"$'\r' "$shown/README.txt" || fail "README.txt does not give the contact as given"
[ -z "$(html_faults "$shown")" ] || fail "with the contact, the HTML pages: $(html_faults "$shown")"
echo "a contact with markup in it: shown as written in README and the administrators' page, escaped in their HTML"

long=$(printf 'x%.0s' $(seq 201))
for value in $'one\ttab' $'two\nlines' "$long"; do
  printf '%s' "$value" >"$work/fake64/contact.txt"
  printf '%s' "$value" >"$work/fake32/contact.txt"
  if dist refused >"$work/refused.log" 2>&1; then fail "make dist took the contact '$value'"; fi
  grep -q 'DBLBRIDGE_CONTACT cannot be used' "$work/refused.log" || { cat "$work/refused.log"; fail "make dist failed otherwise"; }
  if cmake -S "$source_dir" -B "$work/configure" -DDBLBRIDGE_CONTACT="$value" >"$work/configure.log" 2>&1; then
    fail "the configuration took the contact '$value'"
  fi
  grep -q 'DBLBRIDGE_CONTACT cannot be used' "$work/configure.log" ||
    { cat "$work/configure.log"; fail "the configuration failed otherwise"; }
  echo "refused: $(grep -m1 -o 'DBLBRIDGE_CONTACT cannot be used: .*' "$work/configure.log")"
  rm -rf "$work/configure"
done
printf '%s' "$contact" >"$work/fake32/contact.txt"
printf '%s' "other" >"$work/fake64/contact.txt"
if dist differing >"$work/refused.log" 2>&1; then fail "make dist took builds with different contacts"; fi
grep -q 'different DBLBRIDGE_CONTACT values' "$work/refused.log" || { cat "$work/refused.log"; fail "make dist failed otherwise"; }
echo "refused: builds with different contacts"
