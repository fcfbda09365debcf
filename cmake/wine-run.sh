#!/bin/bash
# Runs a Windows program under Wine in the prefix given as the first
# argument (a folder of the build tree), so that tests never touch ~/.wine,
# print no Wine debug output and never wait on a Mono or Gecko installer.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
exec wine "$@"
