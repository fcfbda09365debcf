#!/bin/bash
# Prints how many independent runs a test script may start at once:
# DBLBRIDGE_TEST_JOBS when it is set (a whole number from 1), else twice the
# machine's cores as nproc counts them (runs under Wine wait much of their
# time: on two cores 160 flipped-code copies took 41 s two at a time, 35 s
# four at a time), at most 8, since ctest runs other tests beside this one.
# usage: test-jobs.sh
set -euo pipefail
if [ -n "${DBLBRIDGE_TEST_JOBS:-}" ]; then
  [[ $DBLBRIDGE_TEST_JOBS =~ ^[1-9][0-9]{0,3}$ ]] ||
    { echo "DBLBRIDGE_TEST_JOBS is '$DBLBRIDGE_TEST_JOBS', not a whole number from 1" >&2; exit 2; }
  echo "$DBLBRIDGE_TEST_JOBS"
else
  twice=$((2 * $(nproc)))
  echo $((twice < 8 ? twice : 8))
fi
