#!/bin/bash
# The runner makes a start again only when Wine could not start the
# program: a stand-in `wine` first on PATH prints what Wine's start.exe
# prints for a failed start, for as many starts as a case asks, and then
# runs the "program" (a line of output and a status). Each case gives what
# the stand-in does, the status the runner must end with and how many
# starts it must have made; the runner must say so for each start made
# again, and pass on the output of the start that ran.
# usage: start-again.sh RUNNER WORK_DIR
set -uo pipefail
runner=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.ready"
cat >"$work/bin/wine" <<'EOF'
#!/bin/bash
# STAND_IN: failed starts before the program runs, then the program's line
# and status, and how many times it prints the line (once by default);
# "mixed" prints the failed start's text and a line of its own.
starts=$STAND_IN_DIR/starts
echo x >>"$starts"
n=$(wc -l <"$starts")
read -r failures line status times <<<"$STAND_IN"
if [ "$failures" = mixed ]; then
  printf 'Application could not be started, or no application associated with the specified file.\r\n'
  printf 'ShellExecuteEx failed: Internal error.\r\n%s\r\n' "$line"
  exit "$status"
fi
if [ "$n" -le "$failures" ]; then
  # What Wine may print of a process that dies in its start-up.
  echo 'wine: Unhandled page fault on read access to 0000000000000000' >&2
  printf 'Application could not be started, or no application associated with the specified file.\r\n'
  printf 'ShellExecuteEx failed: Internal error.\r\n'
  exit 1
fi
for ((i = 0; i < ${times:-1}; ++i)); do
  printf '%s\r\n' "$line"
done
exit "$status"
EOF
printf '#!/bin/sh\nexit 2\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wine" "$work/bin/wineserver"

wrong=0
# name | failed starts, program line, program status | runner status | starts
while IFS='|' read -r name stand_in expected_status expected_starts; do
  rm -f "$work/starts"
  output=$(PATH="$work/bin:$PATH" STAND_IN_DIR=$work STAND_IN=$stand_in \
    "$runner" "$work/prefix" program.exe 2>"$work/errors")
  status=$?
  starts=$(wc -l <"$work/starts")
  said=$(grep -c 'starting it again' "$work/errors")
  read -r _ line _ <<<"$stand_in"
  if [ "$status" -eq "$expected_status" ] && [ "$starts" -eq "$expected_starts" ] &&
    [ "$said" -eq $((starts - 1)) ] &&
    { [ "$status" -eq 1 ] && [ "$starts" -eq 3 ] || grep -q "^$line"$'\r$' <<<"$output"; }; then
    echo "ok    $name: status $status after $starts starts"
  else
    echo "WRONG $name: status $status after $starts starts, said $said times, not" \
      "$expected_status after $expected_starts, and its output:"
    sed 's/^/        /' <<<"$output" "$work/errors"
    wrong=1
  fi
done <<'EOF'
runs at once|0 ran 0|0|1
program fails on its own|0 failed 3|3|1
one failed start, then runs|1 ran 0|0|2
two failed starts, then runs|2 ran 0|0|3
never starts|9 ran 0|1|3
never starts, its program would pass|3 ran 0|1|3
the text among the program's own output|mixed ran 1|1|1
a long report, then a failure|0 report-line 1 20000|1|1
EOF
exit $wrong
