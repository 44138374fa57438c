#!/usr/bin/env bash
# Runs one test program's tests again and again, each time in a new process
# bounded by a time-out, and prints how long the runs took: for tests that
# fail or hang only now and then (processes started from threads, say).
#   tests/host/support/repeat_tests.sh TIMES PROGRAM FILTER [SECONDS]
# e.g. tests/host/support/repeat_tests.sh 50 build-sanitize/bin/tolvane_cli_tests 'PostgresTest.TwoMachines*'
# A failure or a run past SECONDS (120) stops the loop with the test's output.
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a '.'
(($# >= 3)) || { echo "usage: repeat_tests.sh TIMES PROGRAM FILTER [SECONDS]" >&2; exit 2; }
times=$1 program=$2 filter=$3 limit=${4:-120}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
durations=()
for ((i = 1; i <= times; i++)); do
  start=$EPOCHREALTIME
  if ! timeout --signal=KILL "$limit" "$program" --gtest_filter="$filter" >"$log" 2>&1; then
    echo "repeat_tests.sh: run $i of $times failed or passed $limit s:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
  grep -q '^\[  PASSED  \] [1-9]' "$log" || { echo "repeat_tests.sh: no test matched $filter" >&2; exit 1; }
  durations+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')")
done
printf '%s\n' "${durations[@]}" | sort -n | awk -v filter="$filter" '
  { d[NR] = $1 }
  END { printf "%s: %d runs, all passed; median %.2f s, longest %.2f s\n", filter, NR, d[int((NR + 1) / 2)], d[NR] }'
