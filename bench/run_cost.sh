#!/usr/bin/env bash
# What a run of `tolvane` costs as a whole process, against the floor of the
# durable save it needs: the sqlite3 program making the same change to the
# caller's row. Prints the medians and their ratios:
#   (a) a run that lowers the caller        against the sqlite3 UPDATE
#       (and, for reference, the sqlite3 program making the run's whole save:
#       the row, the message and the history row in one transaction)
#   (b) a run that changes nothing          against the same UPDATE
#   (c) tolvane --version                   against sqlite3 --version
# The arms take turns within each round, and bbs.db is restored from one
# pristine copy before every timed command of every arm (outside the clock),
# so drift on a busy machine falls on all arms alike.
#
#   bench/run_cost.sh [-n RUNS] [-t TOLVANE] [-d WORK_DIR]
#     RUNS     timed runs of each arm (default 51, at least 30)
#     TOLVANE  the program to measure (default build/bin/tolvane)
#     WORK_DIR where to make the BBS directory (default a new one in $TMPDIR)
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a '.'

source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "run_cost.sh: $*" >&2; exit 1; }
source "$source_dir/bench/cost_timing.sh"
source "$source_dir/bench/targets.sh"
setup_sample_bbs "$0" 18 "$@"

# A restored bbs.db is put on disk before the clock starts, so that each timed
# command pays for its own writes only, as on a BBS whose database was
# written long before the caller's run.
restore() { cp "$pristine" "$db"; rm -f "$db-journal"; sync "$db"; }

lowered="Sam Sample"  # the sample caller whose run lowers him and adjusts his minutes
steady="Dot Steady"   # the sample caller whose run changes nothing

# The sqlite3 arm makes exactly the change to the row that the run saves.
restore
"$tolvane" run "$bbs" --user "$lowered" --no-pause >/dev/null 2>&1 </dev/null || fail "the run of $lowered failed"
read -r level minutes < <(sqlite3 -separator ' ' "$db" \
  "SELECT security_level, minutes_left FROM users WHERE name = '$lowered'")
update="UPDATE users SET security_level = $level, minutes_left = $minutes WHERE name = '$lowered'"
whole_save="BEGIN IMMEDIATE; $update; $(sqlite3 "$db" ".mode insert messages" "SELECT * FROM messages")
$(sqlite3 "$db" ".mode insert level_changes" "SELECT * FROM level_changes") COMMIT;"
restore
[[ $(sqlite3 "$db" "SELECT security_level FROM users WHERE name = '$lowered'") != "$level" ]] ||
  fail "the run of $lowered changed no level; the sample BBS is not what this benchmark expects"
"$tolvane" run "$bbs" --user "$steady" --no-pause >/dev/null 2>&1 </dev/null || fail "the run of $steady failed"
cmp -s "$db" "$pristine" || fail "the run of $steady wrote to bbs.db"

declare -a lower_times=() steady_times=() update_times=() whole_save_times=() version_times=() sqlite_version_times=()
measure_round() {  # measure_round KEEP: 1 keeps the times, 0 only warms up
  restore; time_command "$tolvane" run "$bbs" --user "$lowered" --no-pause
  (($1)) && lower_times+=("$elapsed")
  restore; time_command sqlite3 "$db" "$update"
  (($1)) && update_times+=("$elapsed")
  restore; time_command sqlite3 "$db" "$whole_save"
  (($1)) && whole_save_times+=("$elapsed")
  restore; time_command "$tolvane" run "$bbs" --user "$steady" --no-pause
  (($1)) && steady_times+=("$elapsed")
  time_command "$tolvane" --version
  (($1)) && version_times+=("$elapsed")
  time_command sqlite3 --version
  (($1)) && sqlite_version_times+=("$elapsed")
  return 0
}

for _ in 1 2 3; do measure_round 0; done
for ((i = 0; i < runs; i++)); do measure_round 1; done

update_median=$(median "${update_times[@]}")
whole_save_median=$(median "${whole_save_times[@]}")
lower_median=$(median "${lower_times[@]}")
steady_median=$(median "${steady_times[@]}")
version_median=$(median "${version_times[@]}")
sqlite_version_median=$(median "${sqlite_version_times[@]}")

echo "tolvane run cost: medians of $runs runs each, arms in turn ($("$tolvane" --version), sqlite3 $(sqlite3 --version | cut -d' ' -f1))"
printf '  %-44s %s\n' "sqlite3 bbs.db \"UPDATE users ...\"" "$(as_ms "$update_median")"
printf '  %-44s %s   ratio %s  (the floor of a lowering)\n' "sqlite3 bbs.db \"BEGIN; UPDATE; INSERT ...\"" \
  "$(as_ms "$whole_save_median")" "$(ratio "$whole_save_median" "$update_median")"
printf '  %-44s %s   ratio %s\n' "(a) tolvane run, caller lowered" "$(as_ms "$lower_median")" \
  "$(ratio "$lower_median" "$update_median")"
printf '  %-44s %s   ratio %s\n' "(b) tolvane run, nothing changed" "$(as_ms "$steady_median")" \
  "$(ratio "$steady_median" "$update_median")"
printf '  %-44s %s\n' "sqlite3 --version" "$(as_ms "$sqlite_version_median")"
printf '  %-44s %s   ratio %s  (%s target 1.000)\n' "(c) tolvane --version" "$(as_ms "$version_median")" \
  "$(ratio "$version_median" "$sqlite_version_median")" "$(verdict "$version_median" "$sqlite_version_median" 1000)"
# A run that changes nothing holds where it stood (0.37 to 0.44 of the update).
target "lowering run / sqlite3 update" "$(ratio "$lower_median" "$update_median")" '<=' 1.00
target "unchanged run / sqlite3 update" "$(ratio "$steady_median" "$update_median")" '<=' 0.44
