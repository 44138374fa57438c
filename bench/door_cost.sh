#!/usr/bin/env bash
# What `tolvane door` costs as a whole process, beside run_cost.sh's run:
# a door of a caller who is lowered (the drop file read, the run, the save
# with the caller's row, DOOR.SYS written back) against the floor of the
# durable save it needs, the sqlite3 program making the same change to the
# caller's row. Prints the medians and their ratios:
#   (a) tolvane door, caller lowered, --write-back door.sys   against the sqlite3 UPDATE
#   (b) tolvane run of the same caller, for reference          against the same UPDATE
# The arms take turns within each round, and bbs.db and DOOR.SYS are restored
# from pristine copies before every timed command (outside the clock).
#
#   bench/door_cost.sh [-n RUNS] [-t TOLVANE] [-d WORK_DIR]
#     RUNS     timed runs of each arm (default 51, at least 30)
#     TOLVANE  the program to measure (default build/bin/tolvane)
#     WORK_DIR where to make the BBS directory (default a new one in $TMPDIR)
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a '.'

source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "door_cost.sh: $*" >&2; exit 1; }
source "$source_dir/bench/cost_timing.sh"
source "$source_dir/bench/targets.sh"
setup_sample_bbs "$0" 15 "$@"

# The sample caller Sam Sample, as a host hands him over: a 52-line DOOR.SYS
# with CR LF and his figures (level 20, 45 minutes, 4 files and 200 Kbytes up,
# 30 files and 1500 Kbytes down), which TOLVANE.INI's tiers lower.
lowered="Sam Sample"
host=$work/node1
mkdir "$host"
door_sys=$host/DOOR.SYS
pristine_door_sys=$work/DOOR.SYS
for line in $(seq 1 52); do
  case $line in
    1) value="COM0:" ;; 4) value=1 ;; 10|36) value=$lowered ;; 15) value=20 ;; 18) value=2700 ;; 19) value=45 ;;
    28) value=4 ;; 29) value=30 ;; 42) value=10 ;; 48) value=200 ;; 49) value=1500 ;; *) value=0 ;;
  esac
  printf '%s\r\n' "$value"
done >"$pristine_door_sys"

restore() {
  cp "$pristine" "$db"; rm -f "$db-journal"
  cp "$pristine_door_sys" "$door_sys"
  sync "$db" "$door_sys"
}

# The sqlite3 arm makes exactly the change to the row that the door saves.
restore
"$tolvane" door "$bbs" "$door_sys" --write-back door.sys >/dev/null 2>&1 </dev/null || fail "the door of $lowered failed"
read -r level minutes < <(sqlite3 -separator ' ' "$db" \
  "SELECT security_level, minutes_left FROM users WHERE name = '$lowered'")
[[ $level != 20 ]] || fail "the door of $lowered changed no level; the sample BBS is not what this benchmark expects"
cmp -s "$door_sys" "$pristine_door_sys" && fail "the door of $lowered wrote nothing back to DOOR.SYS"
update="UPDATE users SET security_level = $level, minutes_left = $minutes WHERE name = '$lowered'"

declare -a door_times=() run_times=() update_times=()
measure_round() {  # measure_round KEEP: 1 keeps the times, 0 only warms up
  restore; time_command "$tolvane" door "$bbs" "$door_sys" --write-back door.sys
  (($1)) && door_times+=("$elapsed")
  restore; time_command sqlite3 "$db" "$update"
  (($1)) && update_times+=("$elapsed")
  restore; time_command "$tolvane" run "$bbs" --user "$lowered" --no-pause
  (($1)) && run_times+=("$elapsed")
  return 0
}

for _ in 1 2 3; do measure_round 0; done
for ((i = 0; i < runs; i++)); do measure_round 1; done

update_median=$(median "${update_times[@]}")
door_median=$(median "${door_times[@]}")
run_median=$(median "${run_times[@]}")

echo "tolvane door cost: medians of $runs runs each, arms in turn ($("$tolvane" --version), sqlite3 $(sqlite3 --version | cut -d' ' -f1))"
printf '  %-44s %s\n' "sqlite3 bbs.db \"UPDATE users ...\"" "$(as_ms "$update_median")"
printf '  %-44s %s   ratio %s\n' "(a) tolvane door, caller lowered" "$(as_ms "$door_median")" \
  "$(ratio "$door_median" "$update_median")"
printf '  %-44s %s   ratio %s  (door against run %s)\n' "(b) tolvane run, the same caller" "$(as_ms "$run_median")" \
  "$(ratio "$run_median" "$update_median")" "$(ratio "$door_median" "$run_median")"
target "door of a lowered caller, DOOR.SYS written back / sqlite3 update" "$(ratio "$door_median" "$update_median")" '<=' 1.05
