#!/usr/bin/env bash
# What a run of `tolvane` costs as a whole process when the user base is in
# PostgreSQL, against the floor of the durable save it needs: psql making the
# same change to the caller's row. Prints the medians and their ratios:
#   (a) a run that lowers the caller        against the psql UPDATE
#   (b) a run that changes nothing          against the same UPDATE
# and the peak memory of each. The server is a throwaway one on a Unix socket
# that flushes every commit to disk. The arms take turns within each round,
# and the caller's row is put back and the messages emptied before every
# timed command of every arm (outside the clock).
#
#   bench/postgres_run_cost.sh [-n RUNS] [-t TOLVANE]
#     RUNS     timed runs of each arm (default 51, at least 30)
#     TOLVANE  the program to measure (default build/bin/tolvane)
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a '.'

source_dir=$(cd "$(dirname "$0")/.." && pwd)
runs=51
tolvane=$source_dir/build/bin/tolvane
while getopts 'n:t:h' option; do
  case $option in
    n) runs=$OPTARG ;;
    t) tolvane=$OPTARG ;;
    *) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
fail() { echo "postgres_run_cost.sh: $*" >&2; exit 1; }
source "$source_dir/bench/cost_timing.sh"
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 30)) || fail "RUNS must be a number of at least 30"
[[ -x $tolvane ]] || fail "no program $tolvane; build first (./build.sh build)"
command -v psql >/dev/null || fail "psql is missing (apt-get install postgresql-client-15)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-pgcost-XXXXXX")
server_dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-pg-XXXXXX")
trap '"$source_dir/tests/postgres/throwaway_server.sh" stop "$server_dir"; rm -rf "$work"' EXIT
server=$(THROWAWAY_DURABLE=1 "$source_dir/tests/postgres/throwaway_server.sh" start "$server_dir")
psql -X -q "$server dbname=postgres" -c "CREATE DATABASE bench"
db="$server dbname=bench"
bbs=$work/bbs
"$tolvane" init "$bbs" --database "$db" >/dev/null

lowered="Sam Sample"  # the sample caller whose run lowers him and adjusts his minutes
steady="Dot Steady"   # the sample caller whose run changes nothing
restore() {
  psql -X -q "$db" -c "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = '$lowered'; DELETE FROM messages"
}
row() { psql -X -A -t -F ' ' "$db" -c "SELECT security_level, minutes_left FROM users WHERE name = '$1'"; }

# The psql arm makes exactly the change to the row that the run saves.
restore
"$tolvane" run "$bbs" --user "$lowered" --no-pause >/dev/null 2>&1 </dev/null || fail "the run of $lowered failed"
read -r level minutes < <(row "$lowered")
((level != 20)) || fail "the run of $lowered changed no level; the sample BBS is not what this benchmark expects"
update="UPDATE users SET security_level = $level, minutes_left = $minutes WHERE name = '$lowered'"
before=$(row "$steady")
"$tolvane" run "$bbs" --user "$steady" --no-pause >/dev/null 2>&1 </dev/null || fail "the run of $steady failed"
[[ $(row "$steady") == "$before" ]] || fail "the run of $steady changed its row"

declare -a lower_times=() steady_times=() update_times=()
measure_round() {  # measure_round KEEP: 1 keeps the times, 0 only warms up
  restore; time_command "$tolvane" run "$bbs" --user "$lowered" --no-pause
  (($1)) && lower_times+=("$elapsed")
  restore; time_command psql -X -q "$db" -c "$update"
  (($1)) && update_times+=("$elapsed")
  restore; time_command "$tolvane" run "$bbs" --user "$steady" --no-pause
  (($1)) && steady_times+=("$elapsed")
  return 0
}

for _ in 1 2 3; do measure_round 0; done
for ((i = 0; i < runs; i++)); do measure_round 1; done

peak_kb() { restore; /usr/bin/time -f %M "$@" 2>&1 >/dev/null </dev/null | tail -n 1; }

update_median=$(median "${update_times[@]}")
lower_median=$(median "${lower_times[@]}")
steady_median=$(median "${steady_times[@]}")

echo "tolvane run cost on PostgreSQL: medians of $runs runs each, arms in turn ($(psql --version))"
printf '  %-44s %s\n' "psql -c \"UPDATE users ...\"" "$(as_ms "$update_median")"
printf '  %-44s %s   ratio %s  (%s target 1.200)\n' "(a) tolvane run, caller lowered" "$(as_ms "$lower_median")" \
  "$(ratio "$lower_median" "$update_median")" "$(verdict "$lower_median" "$update_median" 1200)"
printf '  %-44s %s   ratio %s\n' "(b) tolvane run, nothing changed" "$(as_ms "$steady_median")" \
  "$(ratio "$steady_median" "$update_median")"
echo "  peak memory: tolvane run (lowered) $(peak_kb "$tolvane" run "$bbs" --user "$lowered" --no-pause) KB," \
  "psql UPDATE $(peak_kb psql -X -q "$db" -c "$update") KB"
