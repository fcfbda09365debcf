#!/bin/bash
# Runs a Windows program under Wine in the prefix given as the first
# argument (a folder of the build tree), so that tests never touch ~/.wine,
# print no Wine debug output and never wait on a Mono or Gecko installer.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  # Parallel tests share one prefix; the first one creates it.
  flock "$prefix/.lock" bash -c \
    '[ -f "$WINEPREFIX/.ready" ] || { wineboot --init >/dev/null 2>&1 && touch "$WINEPREFIX/.ready"; }'
fi
exec wine "$@"
