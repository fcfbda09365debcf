#!/bin/bash
# Prints how many independent runs a test script may start at once:
# DBLBRIDGE_TEST_JOBS when it is set (a whole number from 1), else the
# machine's cores as nproc counts them, at most 8, since ctest runs other
# tests beside this one.
# usage: test-jobs.sh
set -euo pipefail
if [ -n "${DBLBRIDGE_TEST_JOBS:-}" ]; then
  [[ $DBLBRIDGE_TEST_JOBS =~ ^[1-9][0-9]{0,3}$ ]] ||
    { echo "DBLBRIDGE_TEST_JOBS is '$DBLBRIDGE_TEST_JOBS', not a whole number from 1" >&2; exit 2; }
  echo "$DBLBRIDGE_TEST_JOBS"
else
  cores=$(nproc)
  echo $((cores < 8 ? cores : 8))
fi
