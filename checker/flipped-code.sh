#!/bin/bash
# Copies of a built module with one byte of its code changed, at positions
# spread over the code section by a fixed sequence, each checked by the
# checker. Whatever a changed byte does to the module (nothing, a wrong
# result, a crash, an exit, a hang), the run must end with a verdict: a
# last line "VERDICT: PASS" with status 0 or "VERDICT: FAIL" with status 1,
# never silence, another status or a verdict that its status contradicts.
# usage: flipped-code.sh MODULE FOLDER COPIES CHECKER...
# COPIES is a count N (copies 0 .. N-1) or a range FIRST-END (copies FIRST
# .. END-1 of the same sequence), so that the copies can be shared among
# several tests.
set -uo pipefail
module=$1 folder=$2
case $3 in
  *-*) first=${3%-*} copies=${3#*-} ;;
  *) first=0 copies=$3 ;;
esac
shift 3
rm -rf "$folder"
mkdir -p "$folder"

u16() { od -An -t u2 -j "$1" -N 2 "$module" | tr -d ' '; }
u32() { od -An -t u4 -j "$1" -N 4 "$module" | tr -d ' '; }
pe=$(u32 60)
sections=$(u16 $((pe + 6)))
table=$((pe + 24 + $(u16 $((pe + 20)))))
code_raw='' code_size=''
for ((i = 0; i < sections; ++i)); do
  at=$((table + 40 * i))
  if [ "$(head -c $((at + 5)) "$module" | tail -c 5)" = .text ]; then
    code_size=$(u32 $((at + 8))) code_raw=$(u32 $((at + 20)))
  fi
done
[ -n "$code_raw" ] || { echo "$module: no .text section" >&2; exit 1; }

# Positions by a fixed linear congruential sequence; each byte XORed with
# a nonzero value of the same sequence.
state=12345
for ((n = 0; n < copies; ++n)); do
  state=$(((state * 1103515245 + 12345) % 2147483648))
  offset=$((code_raw + state % code_size))
  value=$((1 + (state >> 8) % 255))
  [ "$n" -ge "$first" ] || continue
  original=$(od -An -t u1 -j "$offset" -N 1 "$module" | tr -d ' ')
  mkdir -p "$folder/$n"
  cp "$module" "$folder/$n/dblbridge.dll"
  printf "$(printf '\\x%02x' $((original ^ value)))" |
    dd of="$folder/$n/dblbridge.dll" bs=1 seek="$offset" conv=notrunc status=none
  echo "$n $offset $original $((original ^ value))" >>"$folder/positions"
done

# One copy: its verdict and status, or what was wrong with them, written to
# its folder. The verdict is the last line of the output alone (Wine's
# report of a crash of the worker goes to the error output, and may come
# after it).
cat >"$folder/check-one.sh" <<EOF2
#!/bin/bash
set -o pipefail
read -r n offset from to <<<"\$*"
report=\$(timeout 180 $(printf '%q ' "$@") "$folder/\$n/dblbridge.dll" 2>"$folder/\$n/errors" |
  tr -d '\\r')
status=\$?
last=\$(tail -n 1 <<<"\$report")
case "\$status:\$last" in
  "0:VERDICT: PASS - "* | "1:VERDICT: FAIL - "*)
    echo "ok    copy \$n (byte \$offset \$from -> \$to): status \$status, \${last%% - *}" ;;
  *)
    echo "WRONG copy \$n (byte \$offset \$from -> \$to): status \$status, last line: \$last"
    sed 's/^/        /' - "$folder/\$n/errors" <<<"\$report" ;;
esac >"$folder/\$n/judged"
EOF2
chmod +x "$folder/check-one.sh"
# A few copies at a time (cmake/test-jobs.sh says how many), then each
# copy's lines in the copies' order; a copy with no judgement is wrong.
jobs=$("$(dirname "$0")/../cmake/test-jobs.sh") || exit 1
xargs -P "$jobs" -L 1 "$folder/check-one.sh" <"$folder/positions"
results=$(for ((n = first; n < copies; ++n)); do
  cat "$folder/$n/judged" 2>/dev/null || echo "WRONG copy $n: no judgement was written"
done)
printf '%s\n' "$results"
ran=$(grep -c '^ok\|^WRONG' <<<"$results")
echo "$(grep -c '^ok.*PASS' <<<"$results") copies passed, $(grep -c '^ok.*FAIL' <<<"$results")" \
  "failed with a verdict, $(grep -c '^WRONG' <<<"$results") ended without one, of $ran run"
[ "$ran" -eq $((copies - first)) ] && ! grep -q '^WRONG' <<<"$results"
