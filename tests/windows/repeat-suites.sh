#!/bin/bash
# Runs the Windows test suites again and again, each run pinned to a few
# cores as on a small CI machine, and says how many runs failed. For anyone
# who suspects a test that fails by chance.
# usage: tests/windows/repeat-suites.sh [RUNS] [CORES] [PRESET...]
#   RUNS     runs of each suite (default 100)
#   CORES    the cores to pin to, as taskset takes them (default 0,1)
#   PRESET   the builds to run (default win32 win64); each must be built
# A failed run's log is kept in build/repeat-suites/.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-100}
cores=${2:-0,1}
shift $(($# < 2 ? $# : 2))
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)

logs=build/repeat-suites
mkdir -p "$logs"
status=0
for preset in "${presets[@]}"; do
  [ -f "build/$preset/CTestTestfile.cmake" ] || {
    echo "build/$preset is not built: run cmake --workflow --preset $preset first"
    exit 2
  }
  failed=0
  start=$SECONDS
  for run in $(seq "$runs"); do
    log=$logs/$preset-$run.log
    if taskset -c "$cores" ctest --preset "$preset" >"$log" 2>&1; then
      rm -f "$log"
    else
      failed=$((failed + 1))
      echo "$preset run $run failed: $(grep -E '^[[:space:]]+[0-9]+ - ' "$log" | tr -s ' ' | tr '\n' ';')"
    fi
  done
  echo "$preset: $failed of $runs runs failed on cores $cores ($((SECONDS - start)) s)"
  [ "$failed" -eq 0 ] || status=1
done
exit $status
