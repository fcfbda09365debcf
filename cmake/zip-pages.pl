#!/usr/bin/perl
# The zip's pages, made from the source tree's and then checked.
#
#   zip-pages.pl render IN OUT
#     Writes the zip's version of the page IN to OUT: every span
#     `<!-- tree -->TEXT<!-- zip: OTHER -->` becomes OTHER (which may be
#     empty). In the tree, both comments are invisible and TEXT is read; in
#     the zip, OTHER is. A `<!-- tree -->` without its `<!-- zip: -->` stops it.
#
#   zip-pages.pl check FOLDER
#     Reads every .md file in FOLDER and its folders and fails, naming page and line,
#     where a link leads outside FOLDER, to a file that is not there or to a
#     heading the page does not have; where a page names a command or path
#     of the source tree, which the zip does not hold (only README.md may
#     say where the source is and how `make dist` rebuilds the zip from it);
#     and where README.md does not link a page of docs/.
use strict;
use warnings;
use File::Basename qw(dirname);
use Cwd qw(realpath);

# A path below $folder (both real paths), relative to $folder.
sub below {
  my ($path, $folder) = @_;
  return $path eq $folder ? '' : substr($path, length($folder) + 1);
}

sub slurp {
  my ($path) = @_;
  open(my $in, '<:raw', $path) or die "$path: $!\n";
  local $/;
  my $text = <$in>;
  close($in);
  return $text;
}

sub entries_of {
  my ($dir) = @_;
  opendir(my $handle, $dir) or return ();
  my @entries = grep { !/^\.\.?$/ } readdir($handle);
  closedir($handle);
  return @entries;
}

sub render {
  my ($from, $to) = @_;
  my $text = slurp($from);
  $text =~ s/<!-- tree -->.*?<!-- zip:[ \n]?(.*?)[ \n]?-->/$1/gs;
  if ($text =~ /<!-- (tree|zip:)/) {
    my ($at, $half) = ($-[0], $1);
    my $line = 1 + (() = substr($text, 0, $at) =~ /\n/g);
    die "$from: a <!-- $half --> without its other half, near line $line of the zip's page\n";
  }
  # A span that was a whole block leaves its blank lines behind.
  $text =~ s/\n{3,}/\n\n/g;
  open(my $out, '>:raw', $to) or die "$to: $!\n";
  print $out $text;
  close($out) or die "$to: $!\n";
}

# A heading's anchor, as GitHub makes it: lower case, punctuation other than
# hyphens dropped, each space a hyphen.
sub anchor_of {
  my ($heading) = @_;
  $heading =~ s/`//g;
  $heading = lc($heading);
  $heading =~ s/[^\w\- ]//g;
  $heading =~ s/ /-/g;
  return $heading;
}

# The page without its fenced code blocks, line numbers kept.
sub prose_of {
  my ($text) = @_;
  my $fenced = 0;
  return join('', map {
    my $line = $_;
    if ($line =~ /^\s*```/) { $fenced = !$fenced; "\n" } elsif ($fenced) { "\n" } else { $line }
  } split(/^/, $text));
}

sub anchors_of {
  my ($text) = @_;
  my %anchors;
  my $prose = prose_of($text);
  $anchors{anchor_of($1)} = 1 while $prose =~ /^#+\s+(.*?)\s*$/mg;
  return \%anchors;
}

# Commands and paths of the source tree: not in the zip. README.md alone may
# say where the source is and how `make dist` makes the zip again from it.
my @tree_terms = (
  qr/\bmake\s+(?:demo|test|bench|fuzz|clean|deps|help)\b/,
  qr/(?<![\w.\/-])(?:tests|bench|build|src|host|checker|suite|fuzz|demo)\//,
  qr/\bpresets?\b/,
  qr/\bctest\b/,
  qr/building-and-testing|benchmark\.md/,
);
my @readme_terms = (qr/\bmake\s+dist\b/, qr/\b(?:source|this)\s+tree\b/);

sub check {
  my ($folder) = @_;
  $folder = realpath($folder);
  # The pages lie at the top and one folder down (perl-base, which every
  # Debian has, lacks File::Find).
  my @pages;
  for my $dir ($folder, map { "$folder/$_" } entries_of($folder)) {
    push @pages, map { "$dir/$_" } grep { /\.md$/ && -f "$dir/$_" } entries_of($dir) if -d $dir;
  }
  my @faults;
  my %linked_from_readme;
  for my $page (sort @pages) {
    my $name = below($page, $folder);
    my $text = slurp($page);
    for my $term (@tree_terms, $name eq 'README.md' ? () : @readme_terms) {
      while ($text =~ /$term/g) {
        my ($at, $what) = ($-[0], $&);
        $what =~ s/\s+/ /g;
        my $number = 1 + (() = substr($text, 0, $at) =~ /\n/g);
        push @faults, "$name:$number: names the source tree ($what), which the zip does not hold";
      }
    }
    my $prose = prose_of($text);
    while ($prose =~ /\]\(([^)\s]+)\)/g) {
      my $link = $1;
      my $number = 1 + (() = substr($prose, 0, $-[0]) =~ /\n/g);
      next if $link =~ /^[a-z]+:/;
      my ($path, $anchor) = split(/#/, $link, 2);
      my $target = $path eq '' ? $page : ($path =~ m{^/} ? $path : dirname($page) . "/$path");
      my $real = realpath($target);
      if (!defined $real || !-e $real || index($real, "$folder/") != 0 && $real ne $folder) {
        push @faults, "$name:$number: the link $link leads to nothing in the zip";
        next;
      }
      $linked_from_readme{below($real, $folder)} = 1 if $name eq 'README.md';
      if (defined $anchor && ($real !~ /\.md$/ || !anchors_of(slurp($real))->{$anchor})) {
        push @faults, "$name:$number: the link $link names a heading that its page does not have";
      }
    }
  }
  for my $page (sort @pages) {
    my $name = below($page, $folder);
    push @faults, "README.md does not link $name" if $name =~ m{^docs/} && !$linked_from_readme{$name};
  }
  if (@faults) {
    print STDERR "$_\n" for @faults;
    exit 1;
  }
}

my $what = shift(@ARGV) // '';
if ($what eq 'render' && @ARGV == 2) {
  render(@ARGV);
} elsif ($what eq 'check' && @ARGV == 1) {
  check(@ARGV);
} else {
  die "usage: zip-pages.pl render IN OUT | check FOLDER\n";
}
