#!/bin/bash
# Runs a Windows program under Wine in the prefix given as the first
# argument (a folder of the build tree), so that tests never touch ~/.wine,
# print no Wine debug output and never wait on a Mono or Gecko installer.
# A program that crashes always ends with a failing status.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
# Wine starts its crash debugger for an unhandled exception, and for a
# 32-bit program that path sometimes ends the process with status 0. With
# the debugger turned off, the status is the exception's code.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
mkdir -p "$prefix"
# Parallel tests share one prefix and one Wine server, set up under a lock
# by whichever test comes first. Wine's server ends three seconds after its
# last program, and a program that starts in that moment can fail ("wine
# client error ... sendmsg"); tests that start programs a few seconds apart
# meet it now and then. So the server of a test run waits a minute instead,
# and its first program is one whose output goes nowhere: the service
# processes that Wine starts with it live as long as the server, and would
# otherwise keep a test's output open all that time.
exec 9>"$prefix/.lock"
flock 9
# What starts while the lock is held gets no copy of its descriptor.
if [ ! -f "$prefix/.ready" ]; then
  wineboot --init >/dev/null 2>&1 9>&-
  wineserver -w 9>&-
  touch "$prefix/.ready"
fi
if wineserver -p60 >/dev/null 2>&1 9>&-; then
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
fi
flock -u 9
exec 9>&-

# Wine reports every unhandled exception on the error output ("wine:
# Unhandled page fault ..."), whatever status the process ends with, so
# that line fails a run that ended with status 0 too. (A failing status
# stands as it is: the checker's worker may crash, and the checker, which
# reports it, fails.) The error output is passed on as it comes
# and kept aside, the last start's, to be read at the end; so is the output.
#
# Under load Wine now and then fails to start a program at all: its
# process dies in Wine's own start-up, before any of the program's code
# runs, and Wine's start.exe prints that the application could not be
# started (ShellExecuteEx failed: Internal error) and ends with status 1.
# That is the machine's fault, not the program's, so such a start is made
# again, at most twice; a run whose output has any other line ran, and its
# status stands.
errors=$(mktemp) output=$(mktemp) ended=$(mktemp)
trap 'rm -f "$errors" "$output" "$ended"' EXIT
# (grep reads the file itself: with a pipe, grep -q leaving early would end
# the writer with SIGPIPE, and pipefail would turn that into "not started".)
not_started() {
  [ "$status" -eq 1 ] && [ -s "$output" ] &&
    ! grep -qv -e '^Application could not be started, or no application' \
      -e '^ShellExecuteEx failed: ' -e $'^\r\\{0,1\\}$' "$output"
}
for attempt in 1 2 3; do
  : >"$output" && : >"$errors"
  set +e
  { wine "$@" 2>&1 1>&3 3>&- | tee -a "$errors" >&2; echo "${PIPESTATUS[0]}" >"$ended"; } 3>&1 |
    tee "$output"
  set -e
  status=$(cat "$ended")
  if [ "$attempt" -eq 3 ] || ! not_started; then
    break
  fi
  echo "wine-run.sh: Wine could not start $1 (attempt $attempt); starting it again" >&2
done
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$errors"; then
  echo "wine-run.sh: $1 crashed (an unhandled exception; Wine's status 0)" >&2
  status=1
fi
exit "$status"
