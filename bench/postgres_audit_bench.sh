#!/usr/bin/env bash
# How long `tolvane audit` takes on a large user base in PostgreSQL, against
# psql copying the same users table out, and how much memory the audit needs
# as the base grows.
#
#   bench/postgres_audit_bench.sh [TOLVANE] [CALLERS] [RUNS]
#
# TOLVANE is the program (default build/bin/tolvane), CALLERS the size of the
# large base (default 1000000), RUNS the timed runs of each command (default 7).
# Starts a throwaway server on a Unix socket, makes two BBS directories with
# `tolvane init --database` whose users tables hold CALLERS and a tenth of
# CALLERS generated callers (every outcome, as bench/audit_bench.sh makes
# them), then times in alternation
#   tolvane audit DIR --format csv > /dev/null
#   psql -c "\copy (SELECT * FROM users) TO STDOUT CSV" > /dev/null
# and prints both medians and their ratio; then the peak resident size of
# the audit and of psql on both bases.
set -euo pipefail
export LC_ALL=C

source_dir=$(cd "$(dirname "$0")/.." && pwd)
tolvane=${1:-$source_dir/build/bin/tolvane}
callers=${2:-1000000}
runs=${3:-7}
for tool in psql /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "postgres_audit_bench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-pgaudit-XXXXXX")
server_dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-pg-XXXXXX")
trap '"$source_dir/tests/postgres/throwaway_server.sh" stop "$server_dir"; rm -rf "$work"' EXIT
server=$(THROWAWAY_DURABLE=1 "$source_dir/tests/postgres/throwaway_server.sh" start "$server_dir")

# make_base NAME N: a database NAME and a BBS directory on it whose users
# table holds N callers.
make_base() {
  psql -X -q "$server dbname=postgres" -c "CREATE DATABASE $1"
  "$tolvane" init "$work/$1" --database "$server dbname=$1" >/dev/null
  psql -X -q "$server dbname=$1" <<SQL
DELETE FROM users;
INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left)
SELECT 'Caller ' || lpad(i::text, 7, '0'),
       CASE i % 11 WHEN 0 THEN 10 WHEN 1 THEN 19 WHEN 2 THEN 20 WHEN 3 THEN 29 WHEN 4 THEN 30
                   WHEN 5 THEN 39 WHEN 6 THEN 40 WHEN 7 THEN 49 WHEN 8 THEN 50 WHEN 9 THEN 100
                   ELSE 77 END,
       (i * 7) % 60, (i * 131) % 3000, (i * 3) % 12, (i * 17) % 2500, (i * 13) % 200
FROM generate_series(1, $2) AS i;
VACUUM ANALYZE users;
SQL
}

seconds() {  # seconds CMD...: the wall time of one run of CMD, its output dropped
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "postgres_audit_bench: failed: $*" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -v us=$((${end/./} - ${start/./})) 'BEGIN { printf "%.3f\n", us / 1e6 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

copy_out() { psql -X -q "$server dbname=$1" -c '\copy (SELECT * FROM users) TO STDOUT CSV'; }

make_base large "$callers"
make_base small $((callers / 10))

# A first run of each warms the server's and the system's caches for both alike.
"$tolvane" audit "$work/large" --format csv >/dev/null 2>&1
copy_out large >/dev/null

: >"$work/audit.times"
: >"$work/psql.times"
for ((run = 0; run < runs; run++)); do
  seconds "$tolvane" audit "$work/large" --format csv >>"$work/audit.times"
  seconds copy_out large >>"$work/psql.times"
done
audit_median=$(median <"$work/audit.times")
psql_median=$(median <"$work/psql.times")

echo "PostgreSQL user base, callers: $callers, runs: $runs each, in alternation"
printf 'tolvane audit --format csv        median %6.3f s\n' "$audit_median"
printf 'psql \\copy (SELECT * FROM users)  median %6.3f s\n' "$psql_median"
printf 'ratio audit / psql                %6.2f (target at most 1.20)\n' \
  "$(awk -v a="$audit_median" -v p="$psql_median" 'BEGIN { print a / p }')"
for base in small large; do
  n=$([[ $base == small ]] && echo $((callers / 10)) || echo "$callers")
  printf 'peak resident size at %7d callers: audit %6d KB, psql %6d KB\n' "$n" \
    "$(peak_kb "$tolvane" audit "$work/$base" --format csv)" \
    "$(peak_kb psql -X -q "$server dbname=$base" -c '\copy (SELECT * FROM users) TO STDOUT CSV')"
done
