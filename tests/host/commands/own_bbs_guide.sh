#!/usr/bin/env bash
# The README's "Your own BBS", step by step, its commands as written:
# init --empty, limits rows and callers imported from CSV, a check that
# finds nothing, one run of each caller.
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

cat >"$work/limits.csv" <<'CSV'
position,level,time_limit,free_download_kb,ratio_percent
1,100,240,0,0
2,19,40,100,20
3,20,50,100,20
4,29,60,200,25
5,30,70,200,25
6,39,80,400,33
7,40,90,400,33
8,49,100,800,50
9,50,110,800,50
CSV
"$tolvane" import "$work/mybbs" "$work/limits.csv" --limits >"$work/import.out" 2>&1 ||
  fail "the limits import failed: $(cat "$work/import.out")"
cat >"$work/callers.csv" <<'CSV'
name,security_level,num_downloads,kb_downloaded,num_uploads,kb_uploaded,minutes_left
Erik Ek,20,30,1500,4,200,45
Fia Fil,19,18,500,4,200,40
CSV
"$tolvane" import "$work/mybbs" "$work/callers.csv" >"$work/import.out" 2>&1 ||
  fail "the callers import failed: $(cat "$work/import.out")"
grep -q ": 2 callers added, 0 updated." "$work/import.out" || fail "no import summary: $(cat "$work/import.out")"

# Step 4: the guide's board is one that check finds nothing wrong with.
"$tolvane" check "$work/mybbs" >"$work/check.out" || fail "check found errors: $(cat "$work/check.out")"
[[ $(tail -n 1 "$work/check.out") == "no findings" ]] || fail "check found something: $(cat "$work/check.out")"

for caller in "Erik Ek" "Fia Fil"; do
  "$tolvane" run "$work/mybbs" --user "$caller" --no-pause >/dev/null 2>"$work/run.err" ||
    fail "the run of $caller failed: $(cat "$work/run.err")"
done
got=$(sqlite3 "$db" "SELECT group_concat(name || ' ' || security_level || ' ' || minutes_left, ', ') FROM users")
[[ $got == "Erik Ek 19 62, Fia Fil 20 40" ]] || fail "the guide's results differ: $got"
"$tolvane" messages "$work/mybbs" --user "Erik Ek" | grep -q "You exceeded your Ratio" || fail "no message to Erik"
grep -q "Erik Ek Degraded to sec.level 19" "$work/mybbs/logs/host.log" || fail "no log line for Erik"
