#!/usr/bin/env bash
# Many nodes on one PostgreSQL: how many runs a second one server takes and
# how long the slowest runs wait, against pgbench making the same save.
#
#   bench/postgres_nodes.sh [-n "16 64 256"] [-s SECONDS] [-t TOLVANE]
#     -n  the node counts to measure (default "16 64 256")
#     -s  how long each arm runs at each count (default 20)
#     -t  the program to measure (default build/bin/tolvane)
#
# The server is a throwaway one on a Unix socket that flushes every commit to
# disk. Four BBS directories share its database; node i of N runs on
# directory i mod 4, so every directory has N/4 nodes. Each node runs its own
# callers back to back, one process per run, in turns a caller it lowers, one
# it raises and one it leaves as he is (each caller's first run; later passes
# change nothing). Then, for the same time, `pgbench -C` with N clients opens
# a connection per transaction, as a process per run does, and runs the
# statements of a lowering's save in one transaction: the caller and the
# limits read, the row updated, the message and the history row inserted.
# A third arm runs the same transaction with psql, a process per save as a
# run is. With pgbouncer installed, the runs go a second time through PgBouncer in
# session mode on the same server. Prints, for each N, runs
# (transactions) per second, the median, p95 and p99 time of one, and the
# ratios the targets name. pgbench logs a transaction's time without its
# connection, which its transactions per second include: compare the rates.
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a '.'

source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/bench/targets.sh"
counts="16 64 256"
seconds=20
tolvane=$source_dir/build/bin/tolvane
while getopts 'n:s:t:h' option; do
  case $option in
    n) counts=$OPTARG ;;
    s) seconds=$OPTARG ;;
    t) tolvane=$OPTARG ;;
    *) sed -n '5,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
fail() { echo "postgres_nodes.sh: $*" >&2; exit 1; }
[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 1)) || fail "-s takes whole seconds, at least 1"
for n in $counts; do [[ $n =~ ^[0-9]+$ ]] && ((n >= 4 && n <= 280)) || fail "-n takes node counts from 4 to 280"; done
[[ -x $tolvane ]] || fail "no program $tolvane; build first (./build.sh build)"
for tool in psql pgbench; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install postgresql-client-15 postgresql-contrib)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-nodes-XXXXXX")
server_dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-pg-XXXXXX")
trap '"$source_dir/tests/postgres/throwaway_server.sh" stop "$server_dir"; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
server=$(THROWAWAY_DURABLE=1 "$source_dir/tests/postgres/throwaway_server.sh" start "$server_dir")
psql -X -q "$server dbname=postgres" -c "CREATE DATABASE bench"
db="$server dbname=bench"
sql() { psql -X -q -A -t -v ON_ERROR_STOP=1 "$db" "$@"; }

# PgBouncer in session mode, on a Unix socket of its own, in front of the
# same server, with a pool for every node: a run keeps its connection, and
# its caller's lock, for as long as it runs, so transaction mode would not
# do. It will not run as root.
bouncer=
if command -v pgbouncer >/dev/null || [[ -x /usr/sbin/pgbouncer ]]; then
  mkdir "$work/bouncer"
  server_socket=${server#host=}; server_socket=${server_socket%% *}
  cat >"$work/bouncer/pgbouncer.ini" <<INI
[databases]
bench = host=$server_socket port=5432 user=tolvane dbname=bench
[pgbouncer]
listen_addr =
listen_port = 6432
unix_socket_dir = $work/bouncer
auth_type = any
pool_mode = session
max_client_conn = 1000
default_pool_size = 280
logfile = $work/bouncer/pgbouncer.log
pidfile = $work/bouncer/pgbouncer.pid
admin_users = tolvane
INI
  [[ $(id -u) == 0 ]] && { chmod 711 "$work"; chown -R nobody: "$work/bouncer"; }
  as_bouncer=(); [[ $(id -u) == 0 ]] && as_bouncer=(runuser -u nobody --)
  "${as_bouncer[@]}" "$(command -v pgbouncer || echo /usr/sbin/pgbouncer)" -d "$work/bouncer/pgbouncer.ini" ||
    fail "pgbouncer did not start: $(cat "$work/bouncer/pgbouncer.log" 2>/dev/null)"
  trap 'kill "$(cat "$work/bouncer/pgbouncer.pid" 2>/dev/null)" 2>/dev/null; "$source_dir/tests/postgres/throwaway_server.sh" stop "$server_dir"; rm -rf "$work"' EXIT
  bouncer="host=$work/bouncer port=6432 user=tolvane dbname=bench"
fi

for d in 0 1 2 3; do "$tolvane" init "$work/bbs$d" --database "$db" >/dev/null; done

# A node's callers: kind k of pass p on node n is "N<n> <kind> <p>", with the
# figures of the sample caller of that kind (lowered 20 -> 19, raised
# 19 -> 20, kept at 10). Enough passes that no node runs out at 100 runs/s
# in each of the two arms that run them.
passes=$((seconds * 200 / 3 + 1))
max_nodes=0
for n in $counts; do ((n > max_nodes)) && max_nodes=$n; done
sql <<SQL
INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left)
SELECT 'N' || n || ' ' || kind || ' ' || p, level, downloads, kbytes_down, uploads, kbytes_up, minutes
FROM generate_series(1, $max_nodes) AS n, generate_series(1, $passes) AS p,
     (VALUES ('low', 20, 30, 1500, 4, 200, 45), ('up', 19, 18, 500, 4, 200, 40), ('same', 10, 5, 100, 2, 50, 30))
       AS sample(kind, level, downloads, kbytes_down, uploads, kbytes_up, minutes);
INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left)
SELECT 'B' || i, 20, 30, 1500, 4, 200, 45 FROM generate_series(1, 100000) AS i;
ANALYZE;
SQL

# The statements of a lowering's save, as the run sends them, on callers of
# pgbench's own so that the arms never meet in a row.
cat >"$work/save.sql" <<'SQL'
\set i random(1, 100000)
BEGIN;
SELECT name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left FROM users WHERE translate(name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate('B' || :i, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') ORDER BY name = ('B' || :i) DESC LIMIT 2;
SELECT position, level, time_limit, free_download_kb, ratio_percent FROM limits ORDER BY position;
UPDATE users SET security_level = coalesce(19::bigint, security_level), minutes_left = greatest(-32768, least(32767, minutes_left + 17::bigint)) WHERE name = 'B' || :i;
INSERT INTO messages(area, sender, recipient, subject, body, flags, posted_at) VALUES (1, 'TOLVANE', 'B' || :i, 'Ratio lowered', '\x41'::bytea, 0, '2026-12-26 00:00:00');
INSERT INTO level_changes(user_name, node, changed_at, old_level, new_level, minutes_before, minutes_after, num_downloads, kb_downloaded, num_uploads, kb_uploaded, ratio) VALUES ('B' || :i, 1, '2026-12-26 00:00:00', 20, 19, 45, 62, 30, 1500, 4, 200, 'lowered');
COMMIT;
SQL

sed 1d "$work/save.sql" >"$work/save-psql.sql"

# node_loop N NODE END FILE [FIRST]: node NODE of N runs its callers, from
# run FIRST on, until the clock passes END (microseconds), one line per run:
# status, microseconds.
node_loop() {
  local count=$1 node=$2 end=$3 file=$4 dir=$work/bbs$(($2 % 4)) number=$(($2 / 4 + 1)) i=${5:-0} kind start stop
  local -a kinds=(low up same)
  while :; do
    start=$EPOCHREALTIME
    ((${start/./} < end)) || break
    kind=${kinds[i % 3]}
    "$tolvane" run "$dir" --user "N$node $kind $((i / 3 + 1))" --node "$number" --no-pause --screen raw \
      </dev/null >/dev/null 2>>"$file.err" && status=0 || status=$?
    stop=$EPOCHREALTIME
    echo "$status $((${stop/./} - ${start/./}))" >>"$file"
    i=$((i + 1))
  done
}

# psql_loop NODE END FILE: a process per save as well, psql's, making the
# same transaction as pgbench on pgbench's callers.
psql_loop() {
  local node=$1 end=$2 file=$3 start stop
  while :; do
    start=$EPOCHREALTIME
    ((${start/./} < end)) || break
    psql -X -q -v ON_ERROR_STOP=1 -v i=$((RANDOM * 4 % 100000 + 1)) -f "$work/save-psql.sql" "$db" \
      </dev/null >/dev/null 2>>"$file.err" && status=0 || status=$?
    stop=$EPOCHREALTIME
    echo "$status $((${stop/./} - ${start/./}))" >>"$file"
  done
}

# figures FILE...: "count median p95 p99" of the microseconds in column 2.
figures() {
  cat "$@" | awk '{ print $2 }' | sort -n | awk '
    { v[NR] = $1 }
    function at(q) { i = int(q * NR + 0.999999); if (i < 1) i = 1; return v[i] }
    END { if (NR == 0) { print 0, 0, 0, 0; exit } print NR, at(0.5), at(0.95), at(0.99) }'
}
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
per_second() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }'; }
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

echo "tolvane runs against pgbench -C on one PostgreSQL ($(psql --version | head -n 1)), $seconds s an arm, $(nproc) processors"
printf '%6s  %-8s %9s %9s %9s %9s %8s\n' nodes arm "per s" median p95 p99 failed
for n in $counts; do
  rm -f "$work"/node-* "$work"/pooled-* "$work"/psql-*
  end=$((${EPOCHREALTIME/./} + seconds * 1000000))
  for ((node = 0; node < n; node++)); do node_loop "$n" "$node" "$end" "$work/node-$node" & done
  wait
  read -r runs run_median run_p95 run_p99 < <(figures "$work"/node-[0-9]*[0-9])
  failed=$(cat "$work"/node-[0-9]*[0-9] | awk '$1 != 0' | wc -l)
  # The pooled arm goes on with callers no run has seen yet.
  if [[ -n $bouncer ]]; then
    rm -f "$work"/pooled-*
    end=$((${EPOCHREALTIME/./} + seconds * 1000000))
    for ((node = 0; node < n; node++)); do
      TOLVANE_DATABASE=$bouncer node_loop "$n" "$node" "$end" "$work/pooled-$node" "$(wc -l <"$work/node-$node")" &
    done
    wait
    read -r pooled pooled_median pooled_p95 pooled_p99 < <(figures "$work"/pooled-[0-9]*[0-9])
    pooled_failed=$(cat "$work"/pooled-[0-9]*[0-9] | awk '$1 != 0' | wc -l)
    # The pool's idle server connections would hold the server's slots
    # that the next arm needs.
    psql -X -q "host=$work/bouncer port=6432 user=tolvane dbname=pgbouncer" -c "KILL bench" -c "RESUME bench" >/dev/null
  fi

  rm -f "$work"/psql-*
  end=$((${EPOCHREALTIME/./} + seconds * 1000000))
  for ((node = 0; node < n; node++)); do psql_loop "$node" "$end" "$work/psql-$node" & done
  wait
  read -r saves psql_median psql_p95 psql_p99 < <(figures "$work"/psql-[0-9]*[0-9])
  psql_failed=$(cat "$work"/psql-[0-9]*[0-9] | awk '$1 != 0' | wc -l)

  rm -f "$work"/pgbench_log*
  (cd "$work" && pgbench -n -C -c "$n" -j "$(( n < $(nproc) ? n : $(nproc) ))" -T "$seconds" -f save.sql \
     -l --log-prefix=pgbench_log "$db" >"$work/pgbench.out" 2>&1) || { cat "$work/pgbench.out" >&2; fail "pgbench failed at $n clients"; }
  # A log line: client, transaction, microseconds, script, epoch, microseconds of it.
  read -r transactions tx_median tx_p95 tx_p99 < <(cat "$work"/pgbench_log* | awk '{ print 0, $3 }' | figures /dev/stdin)

  printf '%6d  %-8s %9s %9s %9s %9s %8d\n' "$n" tolvane "$(per_second "$runs")" "$(ms "$run_median")" \
    "$(ms "$run_p95")" "$(ms "$run_p99")" "$failed"
  [[ -n $bouncer ]] && printf '%6d  %-8s %9s %9s %9s %9s %8d\n' "$n" pooled "$(per_second "$pooled")" \
    "$(ms "$pooled_median")" "$(ms "$pooled_p95")" "$(ms "$pooled_p99")" "$pooled_failed"
  printf '%6d  %-8s %9s %9s %9s %9s %8d\n' "$n" psql "$(per_second "$saves")" "$(ms "$psql_median")" \
    "$(ms "$psql_p95")" "$(ms "$psql_p99")" "$psql_failed"
  printf '%6d  %-8s %9s %9s %9s %9s %8d\n' "$n" pgbench "$(per_second "$transactions")" "$(ms "$tx_median")" \
    "$(ms "$tx_p95")" "$(ms "$tx_p99")" 0
  printf '%6d  runs/s of pgbench %s, p99/median %s\n' "$n" \
    "$(quotient "$runs" "$transactions")" "$(quotient "$run_p99" "$run_median")"
  target "runs/s / pgbench -C runs/s at $n nodes" "$(quotient "$runs" "$transactions")" '>=' 0.80
  if ((n == 64)); then
    [[ -n $bouncer ]] && target "runs/s through PgBouncer / pgbench -C runs/s at 64 nodes" \
      "$(quotient "$pooled" "$transactions")" '>=' 1.00
    target "p99 / median of a run at 64 nodes" "$(quotient "$run_p99" "$run_median")" '<=' 2.00
  fi
  if ((failed + ${pooled_failed:-0} + psql_failed > 0)); then
    echo "        failed runs said:"; grep -hv '^  \|: ran TOLVANE for ' "$work"/*-*.err | sort | uniq -c | sort -rn | awk 'NR <= 3 { print "        " $0 }' || true
  fi
done
changed=$(sql -c "SELECT count(*) FILTER (WHERE new_level < old_level) || ' lowered, ' || count(*) FILTER (WHERE new_level > old_level) || ' raised' FROM level_changes WHERE user_name LIKE 'N%'")
echo "level changes saved by the runs: $changed"
