#!/usr/bin/env bash
# What a whole `tolvane` process costs on a base of a million callers and a
# million messages, side by side with the six callers of `tolvane init`:
#   bench/scale_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build) holds bin/tolvane and bin/tolvane_restore_file;
# RUNS (at least 20, default 41) is the count of timed runs in each arm.
# Prints the median of each arm and the ratio large/small; the aim is at most
# 1.1 each. Needs the sqlite3 program and about 1 GB in $TMPDIR; takes a few
# minutes. Not part of the tests: its figures depend on the machine.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-41}
program=$build/bin/tolvane
restore_file=$build/bin/tolvane_restore_file
((runs >= 20)) || { echo "scale_bench.sh: at least 20 runs, not $runs" >&2; exit 2; }
for tool in "$program" "$restore_file"; do
  [[ -x $tool ]] || { echo "scale_bench.sh: no $tool (build first)" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "scale_bench.sh: needs the sqlite3 program" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT

total_callers=1000000
total_messages=1000000
no_change="Dot Steady"   # both ratios kept, no tier to rise to
lowered="Sam Sample"     # both ratios exceeded: level, minutes and a message saved

# The small base: the sample BBS, with three messages to the example caller
# so that `messages --user` has the same to show on both.
"$program" init "$work/small" >/dev/null
sqlite3 "$work/small/bbs.db" "
  INSERT INTO messages(area, sender, recipient, subject, body, flags, posted_at)
  SELECT 1, 'TOLVANE', '$lowered', 'You exceeded your Ratio', CAST(hex(randomblob(150)) AS BLOB), 1,
         '2024-05-01T12:34:56Z' FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3);"

# The large base: the same, grown to a million callers and a million messages
# to those callers, made as a bbs.db from before the lookup indexes.
cp -a "$work/small" "$work/large"
echo "building a bbs.db of $total_callers callers and $total_messages messages..." >&2
sqlite3 "$work/large/bbs.db" "
  DROP INDEX users_name_nocase;
  DROP INDEX messages_recipient_nocase;
  BEGIN;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n
                          WHERE i < $total_callers - (SELECT count(*) FROM users))
  INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded,
                    minutes_left)
  SELECT printf('Caller %07d', i), 10 + i % 41, i % 500, i % 90000, i % 50, i % 9000, i % 240 FROM n;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n
                          WHERE i < $total_messages - (SELECT count(*) FROM messages))
  INSERT INTO messages(area, sender, recipient, subject, body, flags, posted_at)
  SELECT 1, 'TOLVANE', printf('Caller %07d', 1 + (i * 7919) % ($total_callers - 6)),
         CASE i % 2 WHEN 0 THEN 'You exceeded your Ratio' ELSE 'You restored your Ratio' END,
         CAST(hex(randomblob(150)) AS BLOB), 1, '2024-05-01T12:34:56Z' FROM n;
  COMMIT;"
echo "  users $(sqlite3 "$work/large/bbs.db" 'SELECT count(*) FROM users')," \
     "messages $(sqlite3 "$work/large/bbs.db" 'SELECT count(*) FROM messages')," \
     "bbs.db $(($(stat -c %s "$work/large/bbs.db") / 1048576)) MiB" >&2

now_us() { echo "${EPOCHREALTIME/./}"; }

# time_us COMMAND...: microseconds of one whole process; its output is dropped.
time_us() {
  local start end
  start=$(now_us)
  "$@" >/dev/null 2>&1 || { echo "scale_bench.sh: failed: $*" >&2; exit 1; }
  end=$(now_us)
  echo $((end - start))
}

median_ms() {  # median of the microsecond figures in the file $1, in ms
  sort -n "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                          printf "%.2f", m / 1000 }'
}

run_caller() {  # run_caller DIR NAME
  "$program" run "$1" --user "$2" --screen plain --no-pause
}

# What the indexes save: a dry run only reads the bbs.db, so it leaves the
# large one without them, as `messages` does.
sync "$work/large/bbs.db"
for ((i = 0; i < 5; ++i)); do
  time_us "$program" run "$work/large" --user "$no_change" --screen plain --no-pause --dry-run \
    >>"$work/unindexed-run"
  time_us "$program" messages "$work/large" --user "$lowered" >>"$work/unindexed-messages"
done
echo "on the large bbs.db without the indexes, medians of 5: a dry run $(median_ms "$work/unindexed-run") ms," \
     "messages --user $(median_ms "$work/unindexed-messages") ms"

# The first run on the large base from before the indexes adds them.
first_run=$(time_us run_caller "$work/large" "$no_change")
echo "the first run on it, which adds the indexes: $((first_run / 1000)) ms"
for arm in small large; do cp "$work/$arm/bbs.db" "$work/$arm-pristine.db"; done
sync "$work/small-pristine.db" "$work/large-pristine.db"

echo "query plans on the large bbs.db (the statements a run and messages --user make):"
while IFS= read -r query; do
  echo "  $query"
  sqlite3 "$work/large/bbs.db" "EXPLAIN QUERY PLAN $query" | sed -n 's/^[|`-]*/      /p'
done <<'SQL'
SELECT name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left FROM users WHERE name = ?1 COLLATE NOCASE ORDER BY name = ?1 DESC
SELECT count(*) FROM users WHERE name = ?1 COLLATE NOCASE
SELECT position, level, time_limit, free_download_kb, ratio_percent FROM limits ORDER BY position
UPDATE users SET security_level = coalesce(?1, security_level), minutes_left = max(-32768, min(32767, minutes_left + ?2)) WHERE name = ?3
SELECT id, area, sender, recipient, subject, body, flags, posted_at FROM messages WHERE recipient = ?1 COLLATE NOCASE ORDER BY id
SQL

# Each timed run starts from the same bbs.db, in both arms: the blocks that
# the run before changed are put back and flushed (copying the whole half
# gigabyte each time would load the disk far more than the runs do). Both are
# restored before every timed run, so each arm's runs come after the same
# work, and the arms take turns which goes first.
restore_both() {
  "$restore_file" "$work/large-pristine.db" "$work/large/bbs.db"
  "$restore_file" "$work/small-pristine.db" "$work/small/bbs.db"
}
for arm in small large; do  # warm-up, not counted
  restore_both; run_caller "$work/$arm" "$no_change" >/dev/null 2>&1
done
for ((i = 0; i < runs; ++i)); do
  arms=(small large)
  if ((i % 2)); then arms=(large small); fi
  for arm in "${arms[@]}"; do
    restore_both; time_us run_caller "$work/$arm" "$no_change" >>"$work/run-no-change-$arm"
  done
  for arm in "${arms[@]}"; do
    restore_both; time_us run_caller "$work/$arm" "$lowered" >>"$work/run-lowering-$arm"
  done
  for arm in "${arms[@]}"; do
    time_us "$program" messages "$work/$arm" --user "$lowered" >>"$work/messages-$arm"
  done
done

echo
printf '%-32s %10s %10s %8s  %s\n' "$runs runs each, medians" "small ms" "large ms" "ratio" "(aim: ratio <= 1.1)"
for case in run-no-change run-lowering messages; do
  small=$(median_ms "$work/$case-small")
  large=$(median_ms "$work/$case-large")
  ratio=$(awk -v s="$small" -v l="$large" 'BEGIN { printf "%.3f", l / s }')
  verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.1 ? "within" : "OVER") }')
  printf '%-32s %10s %10s %8s  %s\n' "$case" "$small" "$large" "$ratio" "$verdict"
done
