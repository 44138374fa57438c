#!/usr/bin/env bash
# How fast `tolvane serve` answers on a large user base, measured with curl,
# and how much memory the server needs as the base grows.
#
#   bench/serve_bench.sh [TOLVANE] [CALLERS] [RUNS]
#
# TOLVANE is the program (default build/bin/tolvane), CALLERS the size of the
# large base (default 1000000), RUNS the timed requests of each whole-base
# page (default 7). On the base of audit_bench.sh it prints
#   - the median of 30 requests of the first callers page in name order, and
#     of 30 name searches (target: at most 100 ms each);
#   - the medians of a page sorted by a computed column (Kbytes), one filtered
#     by outcome, and the overview's counts, each against the median of
#     `tolvane audit DIR --format csv > /dev/null` timed in alternation
#     (target: at most 1.2 times);
#   - the server's peak resident size after the same requests on a base of a
#     tenth of CALLERS and on the whole (target: flat).
set -euo pipefail

tolvane=${1:-build/bin/tolvane}
callers=${2:-1000000}
runs=${3:-7}
for tool in sqlite3 curl; do
  command -v "$tool" >/dev/null || { echo "serve_bench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-serve-bench-XXXXXX")
server=
stop_server() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=
}
trap 'stop_server; rm -rf "$work"' EXIT

source "$(dirname "$0")/bench_base.sh"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

# start_server DIR: serves DIR on a free port; sets $server and $url. Each
# server writes to a file of its own: the server started in the background
# may not have opened its file yet when it is first read, and a file shared
# with the server before would still hold that one's address.
start_server() {
  local err
  err=$(mktemp "$work/serve-XXXXXX.err")
  "$tolvane" serve "$1" --listen 127.0.0.1:0 2>"$err" &
  server=$!
  for ((i = 0; i < 300; i++)); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*' "$err" || true)
    [[ -n $url ]] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "serve_bench: the server did not start:" >&2
  cat "$err" >&2
  exit 1
}

# request_median N PATH: the median of N requests' total times, in seconds.
request_median() {
  for ((i = 0; i < $1; i++)); do
    curl -sS -o /dev/null -w '%{time_total}\n' --fail "$url$2"
  done | median
}

# The whole-base pages and the audit, timed in alternation.
whole_base_medians() {
  local dir=$1
  : >"$work/audit.times"; : >"$work/sorted.times"; : >"$work/filtered.times"; : >"$work/overview.times"
  for ((run = 0; run < runs; run++)); do
    seconds "$tolvane" audit "$dir" --format csv >>"$work/audit.times"
    request_median 1 "/callers?sort=kbytes&order=desc" >>"$work/sorted.times"
    request_median 1 "/callers?outcome=lower" >>"$work/filtered.times"
    request_median 1 "/" >>"$work/overview.times"
  done
}

peak_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$server/status"; }

large=$work/large
small=$work/small
make_base "$tolvane" "$large" "$callers"
make_base "$tolvane" "$small" $((callers / 10))

start_server "$small"
request_median 3 "/callers?sort=kbytes" >/dev/null
request_median 3 "/" >/dev/null
request_median 3 "/callers.csv" >/dev/null
small_peak=$(peak_kb)
stop_server

start_server "$large"
"$tolvane" audit "$large" --format csv >/dev/null 2>&1   # warms the page cache for both alike
first_page=$(request_median 30 "/callers")
search=$(request_median 30 "/callers?name=caller%2004217")
whole_base_medians "$large"
audit_median=$(median <"$work/audit.times")
ratio() { awk -v a="$1" -v s="$audit_median" 'BEGIN { printf "%.2f", a / s }'; }
sorted=$(median <"$work/sorted.times")
filtered=$(median <"$work/filtered.times")
overview=$(median <"$work/overview.times")
request_median 3 "/callers.csv" >/dev/null
large_peak=$(peak_kb)
stop_server

echo "callers: $callers; 30 requests of each quick page, $runs of each whole-base page, with curl"
printf 'first callers page by name     median %7.1f ms (target at most 100)\n' "$(awk -v s="$first_page" 'BEGIN { print s * 1000 }')"
printf 'name search                    median %7.1f ms (target at most 100)\n' "$(awk -v s="$search" 'BEGIN { print s * 1000 }')"
printf 'tolvane audit --format csv     median %7.3f s\n' "$audit_median"
printf 'callers sorted by Kbytes       median %7.3f s, %s x the audit (target at most 1.20)\n' "$sorted" "$(ratio "$sorted")"
printf 'callers filtered by outcome    median %7.3f s, %s x the audit (target at most 1.20)\n' "$filtered" "$(ratio "$filtered")"
printf 'overview                       median %7.3f s, %s x the audit (target at most 1.20)\n' "$overview" "$(ratio "$overview")"
printf 'server peak resident size      %7d KB at %d callers\n' "$small_peak" $((callers / 10))
printf 'server peak resident size      %7d KB at %d callers\n' "$large_peak" "$callers"
