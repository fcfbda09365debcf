#!/bin/bash
# Damaged copies of a built module, as a broken download or a careless edit
# leaves them, each checked by the checker: every one must end with
# "VERDICT: FAIL", exit status 1 and a report that names what is wrong
# (an extended regular expression per copy), never PASS and never a crash
# of the checker. The copies: the file cut at each header's and section's
# boundary, inside each, and one byte short; each header field and each
# data-directory entry out of range; counts of zero and too many; the
# export, import and base relocation tables with entries out of range;
# parts that the module as built never has (TLS, delay-import, bound-import
# and CLR directories, a load configuration that does not parse, shared or
# writable code sections, a forwarded export, an export past its section's
# VirtualSize, two sections on the same raw data) and an import table whose
# counts multiply past any module's.
# usage: damaged-copies.sh MODULE FOLDER CHECKER...
set -uo pipefail
module=$1 folder=$2
shift 2
mkdir -p "$folder"

u16() { od -An -t u2 -j "$1" -N 2 "$module" | tr -d ' '; }
u32() { od -An -t u4 -j "$1" -N 4 "$module" | tr -d ' '; }
size=$(stat -c %s "$module")
pe=$(u32 60)
fh=$((pe + 4))
sections=$(u16 $((fh + 2)))
optional=$((fh + 20))
optional_size=$(u16 $((fh + 16)))
case $(u16 "$optional") in
  267) fixed=96 ;;  # PE32
  523) fixed=112 ;; # PE32+
  *) echo "$module: not a PE32 or PE32+ module" >&2; exit 1 ;;
esac
count_field=$((optional + fixed - 4))
directories=$((optional + fixed))
table=$((optional + optional_size))
section() { echo $((table + 40 * $1)); } # the header of section $1, from 0
image_size=$(u32 $((optional + 56)))

# The file offset of an RVA, by the section table.
offset_of() {
  local rva=$1 i at va raw_size raw
  for ((i = 0; i < sections; ++i)); do
    at=$(section $i)
    va=$(u32 $((at + 12))) raw_size=$(u32 $((at + 16))) raw=$(u32 $((at + 20)))
    if ((rva >= va && rva < va + raw_size)); then
      echo $((raw + rva - va))
      return
    fi
  done
  echo "no section holds RVA $rva" >&2
  exit 1
}
exports=$(offset_of "$(u32 $directories)")
imports=$(offset_of "$(u32 $((directories + 8)))")
relocations=$(offset_of "$(u32 $((directories + 40)))")
lookup=$(offset_of "$(u32 "$imports")")

# The copies: name, then how it is made from the module.
cases=() patterns=()
add() { cases+=("$1"); patterns+=("$2"); }
shorten() { head -c "$2" "$module" >"$folder/$1/dblbridge.dll"; }
put() { # name offset bytes value
  cp "$module" "$folder/$1/dblbridge.dll"
  local value=$4 bytes='' i
  for ((i = 0; i < $3; ++i)); do
    bytes+=$(printf '\\x%02x' $(((value >> (8 * i)) & 255)))
  done
  printf "$bytes" | dd of="$folder/$1/dblbridge.dll" bs=1 seek="$2" conv=notrunc status=none
}
make_case() { # name pattern command...
  mkdir -p "$folder/$1"
  add "$1" "$2"
  "${@:3}"
}

not_module='is not a Windows module'
ends='the file ends inside'
entry='directory entry .* lies outside the image'
make_case cut_empty "$not_module" shorten cut_empty 0
make_case cut_in_mz "$not_module" shorten cut_in_mz 40
make_case cut_in_signature "$not_module.*no PE header" shorten cut_in_signature $((pe + 2))
make_case cut_at_file_header "$not_module.*ends inside its PE file header" \
  shorten cut_at_file_header "$fh"
make_case cut_at_optional "$ends its PE file header" shorten cut_at_optional "$optional"
make_case cut_at_directories "$ends its optional header" shorten cut_at_directories "$directories"
make_case cut_in_file_header "$ends its PE file header" shorten cut_in_file_header $((fh + 10))
make_case cut_in_optional "$ends its optional header" shorten cut_in_optional $((optional + 40))
make_case cut_in_directories "$ends its optional header" shorten cut_in_directories \
  $((directories + 20))
make_case cut_at_section_table "$ends its section table" shorten cut_at_section_table "$table"
make_case cut_in_section_table "$ends its section table" shorten cut_in_section_table $((table + 60))
make_case cut_after_section_table "$ends its headers" shorten cut_after_section_table \
  $((table + 40 * sections))
for ((i = 0; i < sections; ++i)); do
  at=$(section $i)
  raw=$(u32 $((at + 20))) raw_size=$(u32 $((at + 16)))
  make_case cut_at_section_$((i + 1)) "$ends section $((i + 1))" shorten cut_at_section_$((i + 1)) "$raw"
  make_case cut_in_section_$((i + 1)) "$ends section $((i + 1))" shorten cut_in_section_$((i + 1)) \
    $((raw + raw_size / 2))
done
make_case cut_one_byte_short "$ends section $sections" shorten cut_one_byte_short $((size - 1))

make_case pe_offset_past_end "no PE header" put pe_offset_past_end 60 4 $((size + 16))
make_case machine_arm "module for machine 0x01C4" put machine_arm "$fh" 2 0x1C4
make_case magic_unknown "magic is 0x107" put magic_unknown "$optional" 2 0x107
make_case optional_size_zero "optional header is 0 bytes" put optional_size_zero $((fh + 16)) 2 0
make_case optional_size_too_large "$ends its optional header|section table" \
  put optional_size_too_large $((fh + 16)) 2 0xFFFF
make_case sections_zero "says it has 0 sections" put sections_zero $((fh + 2)) 2 0
make_case sections_too_many "says it has 65535 sections" put sections_too_many $((fh + 2)) 2 0xFFFF
make_case sections_one_more "section table runs past|section $((sections + 1))" \
  put sections_one_more $((fh + 2)) 2 $((sections + 1))
make_case directories_zero "it has no export directory" put directories_zero "$count_field" 4 0
make_case directories_five "it has no base relocation table" put directories_five "$count_field" 4 5
make_case directories_too_many "says it has 17 data directories" \
  put directories_too_many "$count_field" 4 17
make_case directories_huge "says it has 4294967295 data directories" \
  put directories_huge "$count_field" 4 0xFFFFFFFF
make_case image_size_zero "more than the image's 0" put image_size_zero $((optional + 56)) 4 0
make_case image_size_short "lies outside the image|SizeOfImage" \
  put image_size_short $((optional + 56)) 4 $((image_size - 0x1000))
make_case image_size_huge "SizeOfImage 0x7FFF0000" \
  put image_size_huge $((optional + 56)) 4 0x7FFF0000
make_case headers_size_zero "section table runs past its headers" \
  put headers_size_zero $((optional + 60)) 4 0
make_case headers_size_huge "headers' .* bytes are more than the image" \
  put headers_size_huge $((optional + 60)) 4 0x7FFFFFFF
make_case file_alignment_three "file alignment 0x3" put file_alignment_three $((optional + 36)) 4 3
make_case section_alignment_zero "section alignment 0x0 " \
  put section_alignment_zero $((optional + 32)) 4 0
first=$(section 0) last=$(section $((sections - 1)))
make_case section_raw_past_end "$ends section 1" put section_raw_past_end $((first + 20)) 4 $size
make_case section_raw_size_huge "$ends section 1" \
  put section_raw_size_huge $((first + 16)) 4 0xFFFFFE00
make_case section_at_zero "section 1 .* is not aligned above the headers" \
  put section_at_zero $((first + 12)) 4 0
make_case section_virtual_size_huge "section 1 .* lies outside the image" \
  put section_virtual_size_huge $((first + 8)) 4 0xFFFFF000
make_case last_section_past_image "section $sections .* lies outside the image" \
  put last_section_past_image $((last + 12)) 4 $((image_size + 0x1000))

names=(export import resource exception certificate "base relocation" debug architecture
  "global pointer" TLS "load configuration" "bound import" "import address" "delay import"
  "CLR runtime" reserved)
for ((d = 0; d < 16; ++d)); do
  if ((d == 4)); then
    make_case directory_${d}_past_end "certificate directory entry .* runs past the end of the file" \
      put directory_${d}_past_end $((directories + 8 * d)) 8 $(((0x100 << 32) | size))
  else
    make_case directory_${d}_past_image "its ${names[d]} $entry" \
      put directory_${d}_past_image $((directories + 8 * d)) 8 $(((0x100 << 32) | image_size))
    make_case directory_${d}_size_huge "its ${names[d]} $entry" \
      put directory_${d}_size_huge $((directories + 8 * d + 4)) 4 0xFFFFFF00
  fi
done

make_case export_name_out "the export table: .*module name at RVA 0xFFFFFF00" \
  put export_name_out $((exports + 12)) 4 0xFFFFFF00
make_case export_count_huge "the export table: .*says it has 4294967295 addresses" \
  put export_count_huge $((exports + 20)) 4 0xFFFFFFFF
make_case export_names_zero "it exports no names" put export_names_zero $((exports + 24)) 4 0
make_case export_names_too_many "the export table: .*4 addresses and 4294967295 names" \
  put export_names_too_many $((exports + 24)) 4 0xFFFFFFFF
make_case export_names_one_more "the export table|exports .* deliverVBA" \
  put export_names_one_more $((exports + 24)) 4 5
make_case export_addresses_out "the export table: .*address, name or ordinal table" \
  put export_addresses_out $((exports + 28)) 4 "$image_size"
make_case export_address_past_image "the export table: .*export address 0 .* lies outside" \
  put export_address_past_image "$(offset_of "$(u32 $((exports + 28)))")" 4 0x7FFFFFF0
make_case import_name_out "the import table: .*imported module 1's name" \
  put import_name_out $((imports + 12)) 4 0xFFFFFF00
make_case import_slots_zero "the import table: .*no import address table" \
  put import_slots_zero $((imports + 16)) 4 0
make_case import_lookup_out "the import table: .*run out of the image's sections" \
  put import_lookup_out "$imports" 4 0x7FFFFF00
make_case import_name_rva_out "the import table: .*import 1 from msvcrt.dll names RVA" \
  put import_name_rva_out "$lookup" 4 0x7FFFFF00
make_case relocation_block_empty "the base relocation table: .*block 1 says it has 0 bytes" \
  put relocation_block_empty $((relocations + 4)) 4 0
make_case relocation_block_huge "the base relocation table: .*block 1 says it has" \
  put relocation_block_huge $((relocations + 4)) 4 0xFFFFFFF0
make_case relocation_page_out "the base relocation table: .*block 1 is for RVA 0xFFFFF000" \
  put relocation_page_out "$relocations" 4 0xFFFFF000
make_case relocation_other_page "the base relocation table|relocated address|second copy" \
  put relocation_other_page "$relocations" 4 $(($(u32 "$relocations") + 0x1000))
# Addresses that the table no longer lists: only the code shows them, when
# the copy runs away from its preferred base.
block_bytes=$(u32 $((relocations + 4)))
make_case relocation_entry_dropped "second copy|base relocation table" \
  put relocation_entry_dropped $((relocations + 8)) 2 0
mkdir -p "$folder/relocation_block_dropped"
add relocation_block_dropped "second copy|base relocation table"
cp "$module" "$folder/relocation_block_dropped/dblbridge.dll"
head -c $((block_bytes - 8)) /dev/zero | dd of="$folder/relocation_block_dropped/dblbridge.dll" \
  bs=1 seek=$((relocations + 8)) conv=notrunc status=none
make_case relocation_entry_type "the base relocation table: .*is of type 5" \
  put relocation_entry_type $((relocations + 8)) 2 $(((5 << 12) | ($(u16 $((relocations + 8))) & 0xFFF)))

# Pieces that the module as built never has, each put into a copy: the
# directories at bytes of the headers past the section table, which no
# loader reads; section flags; an export moved into the export directory,
# where an address names another module's routine.
spare=0x300
bits=$([ "$fixed" -eq 96 ] && echo 32 || echo 64)
for d in 9 11 13 14; do
  make_case directory_${d}_present "it has no TLS.*: a ${names[d]} directory \(RVA 0x300" \
    put directory_${d}_present $((directories + 8 * d)) 8 $(((16 << 32) | spare))
done
# A load configuration whose first field is garbage, and one whose
# security cookie lies outside the image.
make_case load_config_size_garbage \
  "load configuration directory at RVA 0x300 says it is 4294967280" \
  put load_config_size_garbage $((directories + 80)) 8 $(((64 << 32) | spare))
printf '\xf0\xff\xff\xff' | dd of="$folder/load_config_size_garbage/dblbridge.dll" bs=1 \
  seek=$((spare)) conv=notrunc status=none
config_size=$((bits == 32 ? 0x48 : 0x70)) cookie=$((bits == 32 ? 60 : 88))
make_case load_config_cookie_out \
  "load configuration directory .*security cookie at 0x12345678 is not" \
  put load_config_cookie_out $((directories + 80)) 8 $(((config_size << 32) | spare))
printf "\\x$(printf %02x $config_size)\\x00\\x00\\x00" |
  dd of="$folder/load_config_cookie_out/dblbridge.dll" bs=1 seek=$((spare)) conv=notrunc status=none
printf '\x78\x56\x34\x12' | dd of="$folder/load_config_cookie_out/dblbridge.dll" bs=1 \
  seek=$((spare + cookie)) conv=notrunc status=none

# The section headers by name.
section_named() {
  local i
  for ((i = 0; i < sections; ++i)); do
    [ "$(dd if="$module" bs=1 skip="$(section $i)" count=8 status=none | tr -d '\0')" = "$1" ] &&
      { section $i; return; }
  done
  echo "$module: no section $1" >&2
  exit 1
}
text=$(section_named .text) idata=$(section_named .idata)
text_flags=$(u32 $((text + 36))) idata_flags=$(u32 $((idata + 36)))
flags_case() { # name flag pattern
  make_case "$1" "no section is shared.*$3" put "$1" $((text + 36)) 4 $((text_flags | $2))
}
flags_case text_writable 0x80000000 'section \.text \(flags 0xE0000020\) is code and writable'
flags_case text_shared 0x10000000 'section \.text \(flags 0x70000020\) is shared between processes'
flags_case text_discardable 0x02000000 'section \.text \(flags 0x62000020\) is code and discardable'
make_case data_shared "no section is shared.*section \.idata .* is shared between processes" \
  put data_shared $((idata + 36)) 4 $((idata_flags | 0x10000000))
# An export past the end of the code that .text holds by its VirtualSize,
# in the padding of its raw data: the loader maps zeros there.
make_case export_past_virtual_size \
  "each export lies inside .*deliverVBA at RVA .* lies past the VirtualSize of section \.text" \
  put export_past_virtual_size "$(offset_of "$(u32 $((exports + 28)))")" 4 \
  $(($(u32 $((text + 12))) + $(u32 $((text + 8))) + 8))
second=$(section 1)
make_case raw_shared "section 2 \(\.rdata\)'s raw data at .* overlaps that of section 1 \(\.text\)" \
  put raw_shared $((second + 20)) 4 "$(u32 $((first + 20)))"
make_case export_forwarded \
  "none of its exports is forwarded.*: deliverVBA is forwarded to dblbridge\.dll" \
  put export_forwarded "$(offset_of "$(u32 $((exports + 28)))")" 4 "$(u32 $((exports + 12)))"

# An import table whose module and name counts multiply past what any
# module imports: the last section grown to hold 16 descriptors that each
# share one lookup table of 8192 names.
copy=$folder/imports_multiplied/dblbridge.dll
mkdir -p "${copy%/*}"
add imports_multiplied \
  "the import table: its imports number more than 65536 names in all, .* module 9 \\(msvcrt\\.dll\\)"
cp "$module" "$copy"
last_rva=$(u32 $((last + 12))) last_raw=$(u32 $((last + 20)))
grown=0x40000 width=$((bits / 8))
truncate -s $((last_raw + grown)) "$copy"
poke() { # offset bytes value
  local bytes='' i
  for ((i = 0; i < $2; ++i)); do bytes+=$(printf '\\x%02x' $((($3 >> (8 * i)) & 255))); done
  printf "$bytes" | dd of="$copy" bs=1 seek="$1" conv=notrunc status=none
}
poke $((last + 8)) 4 $grown
poke $((last + 16)) 4 $grown
poke $((optional + 56)) 4 $((last_rva + grown))
printf '\x00\x00free\x00\x00msvcrt.dll\x00' |
  dd of="$copy" bs=1 seek=$((last_raw + 0x1000)) conv=notrunc status=none
lookup_table=$folder/imports_multiplied/lookup
printf "$(for ((i = 0; i < width; ++i)); do
  printf '\\x%02x' $((((last_rva + 0x1000) >> (8 * i)) & 255))
done)" >"$lookup_table"
for ((i = 0; i < 13; ++i)); do cat "$lookup_table" "$lookup_table" >"$lookup_table.2" &&
  mv "$lookup_table.2" "$lookup_table"; done
# Raw data starts at a multiple of the file alignment, itself of 512.
dd if="$lookup_table" of="$copy" bs=512 seek=$(((last_raw + 0x2000) / 512)) conv=notrunc status=none
rm "$lookup_table"
for ((n = 0; n < 16; ++n)); do
  at=$((last_raw + 0x30000 + 20 * n))
  poke "$at" 4 $((last_rva + 0x2000))
  poke $((at + 12)) 4 $((last_rva + 0x1008))
  poke $((at + 16)) 4 $((last_rva + 0x2000))
done
poke $((directories + 8)) 8 $(((17 * 20 << 32) | (last_rva + 0x30000)))

# Each copy checked; every one must fail, with its reason. The copies are
# checked a few at a time (cmake/test-jobs.sh says how many), each judged
# into its own folder, and the judgements printed in the table's order.
judge() { # index
  local name=${cases[$1]} pattern=${patterns[$1]} report status last problems=()
  report=$("${checker[@]}" "$folder/$name/dblbridge.dll" 2>&1 | tr -d '\r')
  status=$?
  last=$(tail -n 1 <<<"$report")
  [ "$status" -eq 1 ] || problems+=("exit status $status, not 1")
  [[ $last == "VERDICT: FAIL - "* ]] || problems+=("the last line is not VERDICT: FAIL")
  grep -q 'crashed in the checker' <<<"$report" && problems+=("the checker crashed")
  # The reason must be on a FAIL line or the verdict, not on a passed check.
  grep -qE -- "^( *FAIL  |VERDICT: FAIL - ).*($pattern)" <<<"$report" ||
    problems+=("no FAIL line or verdict says: $pattern")
  if grep -q 'crashed in' <<<"$report" && grep -q 'dblbridge-check-' <<<"$report"; then
    grep -q 'note  the copy in .* was removed' <<<"$report" || problems+=("its copy was left")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    printf 'ok    %-28s %s\n' "$name" "$(grep -m1 'FAIL  ' <<<"$report" | cut -c1-150)"
  else
    printf 'WRONG %-28s %s\n' "$name" "$(IFS=';'; echo "${problems[*]}")"
    printf '%s\n' "$report" | sed 's/^/        /'
  fi
}
checker=("$@")
jobs=$("$(dirname "$0")/../cmake/test-jobs.sh") || exit 1
for ((i = 0; i < ${#cases[@]}; ++i)); do
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n; done
  rm -f "$folder/${cases[i]}/judged"
  judge "$i" >"$folder/${cases[i]}/judged" 2>&1 &
done
wait
# A copy whose judgement is missing or not "ok" is wrong: a run that
# ended before it judged counts as a failure, never as a pass.
wrong=()
for name in "${cases[@]}"; do
  judged=$folder/$name/judged
  if [ -s "$judged" ]; then cat "$judged"; else echo "WRONG $name: no judgement was written"; fi
  [[ $(head -n 1 "$judged" 2>/dev/null) == "ok    "* ]] || wrong+=("$name")
done
echo "${#cases[@]} damaged copies, ${#wrong[@]} not failed as they must: ${wrong[*]}"
[ ${#wrong[@]} -eq 0 ]
