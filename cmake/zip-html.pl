#!/usr/bin/perl
# The zip's pages as HTML, for readers whose Windows has no Markdown viewer.
#
#   zip-html.pl CMARK_GFM FOLDER
#     Renders every .md file at the top of FOLDER and in its folders with
#     cmark-gfm (GitHub's tables; raw HTML and unsafe links dropped) into a
#     .html file beside it: each heading gets the id that GitHub gives it,
#     each link to a .md page of the zip leads to its .html page, and the
#     page gets a plain style of its own and a policy that lets it run no
#     script and load nothing. The same pages give the same bytes.
use strict;
use warnings;

sub slurp {
  my ($path) = @_;
  open(my $in, '<:raw', $path) or die "$path: $!\n";
  local $/;
  my $text = <$in>;
  close($in);
  return $text;
}

# The text of an HTML fragment: tags dropped, cmark-gfm's entities read.
sub text_of {
  my ($html) = @_;
  $html =~ s/<[^>]*>//g;
  my %entities = (amp => '&', lt => '<', gt => '>', quot => '"');
  $html =~ s/&(amp|lt|gt|quot);/$entities{$1}/g;
  return $html;
}

# A heading's id as GitHub makes it (as zip-pages.pl checks the Markdown
# links): lower case, punctuation other than hyphens dropped, each space a
# hyphen; a repeated one gets -1, -2, ...
sub anchor_of {
  my ($heading, $seen) = @_;
  my $anchor = lc(text_of($heading));
  $anchor =~ s/[^\w\- ]//g;
  $anchor =~ s/ /-/g;
  my $count = $seen->{$anchor}++;
  return $count ? "$anchor-$count" : $anchor;
}

my $style = join(' ',
  'body { max-width: 60em; margin: 1em auto; padding: 0 1em; font: 1em/1.5 sans-serif; }',
  'code, pre { font-family: Consolas, monospace; background: #f4f4f4; }',
  'pre { padding: 0.5em; overflow-x: auto; }',
  'table { border-collapse: collapse; } th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; }',
  'th { background: #eee; text-align: left; vertical-align: top; } td { vertical-align: top; }');

sub render {
  my ($cmark, $page) = @_;
  open(my $rendered, '-|', $cmark, '--validate-utf8', '--extension', 'table', $page)
    or die "cannot start $cmark: $!\n";
  my $body = do { local $/; <$rendered> };
  close($rendered) or die "$cmark failed on $page\n";
  my %seen;
  $body =~ s{<h([1-6])>(.*?)</h\1>}{"<h$1 id=\"" . anchor_of($2, \%seen) . "\">$2</h$1>"}ge;
  # Links without a scheme that name a .md page lead to its .html page.
  $body =~ s{href="((?![a-z]+:)[^"#]*)\.md(#[^"]*)?"}{"href=\"$1.html" . ($2 // '') . '"'}ge;
  my ($title) = $body =~ m{<h1[^>]*>(.*?)</h1>};
  $title = defined $title ? text_of($title) : 'dblbridge';
  $title =~ s/&/&amp;/g;
  $title =~ s/</&lt;/g;
  (my $out = $page) =~ s/\.md$/.html/;
  open(my $html, '>:raw', $out) or die "$out: $!\n";
  print $html "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n",
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n",
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
    "<title>$title</title>\n<style>$style</style>\n</head>\n<body>\n$body</body>\n</html>\n";
  close($html) or die "$out: $!\n";
}

my ($cmark, $folder) = @ARGV;
die "usage: zip-html.pl CMARK_GFM FOLDER\n" unless defined $folder && @ARGV == 2;
opendir(my $top, $folder) or die "$folder: $!\n";
my @dirs = ($folder, map { "$folder/$_" } grep { !/^\.\.?$/ && -d "$folder/$_" } readdir($top));
closedir($top);
for my $dir (sort @dirs) {
  opendir(my $handle, $dir) or die "$dir: $!\n";
  render($cmark, "$dir/$_") for sort grep { /\.md$/ && -f "$dir/$_" } readdir($handle);
  closedir($handle);
}
