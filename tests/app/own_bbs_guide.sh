#!/usr/bin/env bash
# The README's "Your own BBS", step by step, with the sqlite3 program:
# init --empty, limits rows, callers imported from CSV, one run of each.
#   own_bbs_guide.sh TOLVANE
set -euo pipefail
tolvane=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
db=$work/mybbs/bbs.db

"$tolvane" init --empty "$work/mybbs" >"$work/init.out"
grep -q "sqlite3 $work/mybbs/bbs.db" "$work/init.out" || fail "init --empty names no next step: $(cat "$work/init.out")"
[[ $(sqlite3 "$db" "SELECT (SELECT count(*) FROM users) + (SELECT count(*) FROM limits)") == 0 ]] ||
  fail "init --empty made rows"
for file in pex/TOLVANE.INI system/ratio.up system/ratio.dwn logs/host.log; do
  [[ -f $work/mybbs/$file ]] || fail "init --empty made no $file"
done

# Before any caller is added, a run says where to look.
if "$tolvane" run "$work/mybbs" --user "Erik Ek" >/dev/null 2>"$work/none.err"; then fail "a run found a caller"; fi
grep -q 'no callers' "$work/none.err" || fail "an empty users table not named: $(cat "$work/none.err")"

sqlite3 "$db" "INSERT INTO limits(position, level, time_limit, free_download_kb, ratio_percent)
  VALUES (1, 19, 40, 100, 20), (2, 20, 50, 100, 20), (3, 29, 60, 200, 25), (4, 30, 70, 200, 25),
         (5, 100, 240, 0, 0)"
cat >"$work/callers.csv" <<'CSV'
name,security_level,num_downloads,kb_downloaded,num_uploads,kb_uploaded,minutes_left
Erik Ek,20,30,1500,4,200,45
Fia Fil,19,18,500,4,200,40
CSV
sqlite3 "$db" ".import --csv --skip 1 $work/callers.csv users"

for caller in "Erik Ek" "Fia Fil"; do
  "$tolvane" run "$work/mybbs" --user "$caller" --no-pause >/dev/null 2>"$work/run.err" ||
    fail "the run of $caller failed: $(cat "$work/run.err")"
done
got=$(sqlite3 "$db" "SELECT group_concat(name || ' ' || security_level || ' ' || minutes_left, ', ') FROM users")
[[ $got == "Erik Ek 19 62, Fia Fil 20 40" ]] || fail "the guide's results differ: $got"
"$tolvane" messages "$work/mybbs" --user "Erik Ek" | grep -q "You exceeded your Ratio" || fail "no message to Erik"
grep -q "Erik Ek Degraded to sec.level 19" "$work/mybbs/logs/host.log" || fail "no log line for Erik"
