#!/usr/bin/env bash
# How long `tolvane audit` takes on a large user base, against a bare scan of
# the same users table by the sqlite3 program, and how much memory the audit
# needs as the base grows.
#
#   bench/audit_bench.sh [TOLVANE] [CALLERS] [RUNS]
#
# TOLVANE is the program (default build/bin/tolvane), CALLERS the size of the
# large base (default 1000000), RUNS the timed runs of each command (default 7).
# Builds a BBS directory with `tolvane init`, fills its users table with
# CALLERS generated callers (every outcome: raised, lowered, kept, no limits
# row, ratio 0, Kbytes counted in tens), then times in alternation
#   tolvane audit DIR --format csv > /dev/null
#   sqlite3 -csv DIR/bbs.db "SELECT * FROM users" > /dev/null
# and prints both medians and their ratio; then the audit's peak resident
# size on a base of a tenth of CALLERS and on the whole.
set -euo pipefail

tolvane=${1:-build/bin/tolvane}
callers=${2:-1000000}
runs=${3:-7}
for tool in sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "audit_bench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-audit-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/bench_base.sh"
source "$(dirname "$0")/targets.sh"

# seconds CMD...: the wall time of one run of CMD, its output dropped.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

large=$work/large
small=$work/small
make_base "$tolvane" "$large" "$callers"
make_base "$tolvane" "$small" $((callers / 10))

# A first run of each warms the page cache for both alike.
"$tolvane" audit "$large" --format csv >/dev/null 2>&1
sqlite3 -csv "$large/bbs.db" "SELECT * FROM users" >/dev/null

: >"$work/audit.times"
: >"$work/sqlite.times"
for ((run = 0; run < runs; run++)); do
  seconds "$tolvane" audit "$large" --format csv >>"$work/audit.times"
  seconds sqlite3 -csv "$large/bbs.db" "SELECT * FROM users" >>"$work/sqlite.times"
done
audit_median=$(median <"$work/audit.times")
sqlite_median=$(median <"$work/sqlite.times")

echo "callers: $callers, runs: $runs each, in alternation"
printf 'tolvane audit --format csv   median %6.3f s\n' "$audit_median"
printf 'sqlite3 -csv SELECT * users  median %6.3f s\n' "$sqlite_median"
audit_ratio=$(awk -v a="$audit_median" -v s="$sqlite_median" 'BEGIN { printf "%.2f", a / s }')
printf 'ratio audit / sqlite3        %6.2f\n' "$audit_ratio"
target "audit --format csv / sqlite3 -csv of the users table" "$audit_ratio" '<=' 0.50
printf 'audit peak resident size     %6d KB at %d callers\n' "$(peak_kb "$tolvane" audit "$small" --format csv)" $((callers / 10))
printf 'audit peak resident size     %6d KB at %d callers\n' "$(peak_kb "$tolvane" audit "$large" --format csv)" "$callers"
