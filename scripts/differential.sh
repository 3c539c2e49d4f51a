#!/usr/bin/env bash
# Runs N generated programs (default 1000) in DOSBox and in the machine and reports every
# disagreement, shrunk, with its seed. Seeds start at FIRST (default 500, after the ones the
# test suite runs); JOBS DOSBox boots run side by side (default 4). Needs a build in BUILD
# (default build).
#   scripts/differential.sh [N [FIRST [JOBS]]]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
first=${2:-500}
jobs=${3:-4}
build=${BUILD:-build}
cmake --build "$build" -j"$(nproc)" --target differential_tests >/dev/null
per=$(( (count + jobs - 1) / jobs ))
logs=$(mktemp -d)
pids=()
trap 'rm -rf "$logs"' EXIT
for ((j = 0; j < jobs; j++)); do
  start=$((first + j * per))
  n=$((count - j * per < per ? count - j * per : per))
  ((n > 0)) || break
  VELMOR_DIFFERENTIAL_FIRST=$start VELMOR_DIFFERENTIAL_COUNT=$n \
    "$build/tests/differential_tests" >"$logs/$j.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for log in "$logs"/*.log; do
  # gtest ends a failed run with "[  PASSED  ] 0 tests." too; its FAILED lines tell.
  grep -q '^\[  FAILED  \]' "$log" && { status=1; sed -n '/: Failure$/,/^\[  FAILED  \]/p' "$log"; }
done
disagreements=$(cat "$logs"/*.log | awk '/ programs from seed [0-9]+, [0-9]+ disagreements$/ { n += $(NF - 1) } END { print n + 0 }')
unsteady=$(cat "$logs"/*.log | awk '/ more disagreed in their boot but agreed alone/ { n += $1 } END { print n + 0 }')
grep -h 'disagreed in its boot but not alone' "$logs"/*.log || true
echo "$count generated programs from seed $first, ${disagreements:-?} disagreements ($unsteady disagreed only in their boot)"
exit $status
