#!/usr/bin/env bash
# The guide's "Nodes on several machines" (docs/guide/several-machines.md),
# its tolvane blocks as written, on the suite's PostgreSQL server: the guide's
# connection text stands for a fresh database there, its /srv/bbs for the
# first machine's directory in the first block, the second's after it. The
# database server's own set-up (createuser, createdb) is the server's
# administrator's, made here with psql. Skipped (77) without
# TOLVANE_TEST_POSTGRES.
#   several_machines_guide.sh TOLVANE GUIDE
set -euo pipefail
source "$(dirname "$0")/../../docs/guide_blocks.sh"
tolvane=$(realpath "$1") guide=$2
[[ -n ${TOLVANE_TEST_POSTGRES:-} ]] || { echo "several_machines_guide.sh: no TOLVANE_TEST_POSTGRES (skipped)"; exit 77; }

work=$(mktemp -d)
fail() { echo "$*" >&2; exit 1; }
database=guide_$$_$RANDOM
psql() { command psql -X -q -v ON_ERROR_STOP=1 "$TOLVANE_TEST_POSTGRES dbname=postgres" "$@"; }
trap 'psql -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1; rm -rf "$work"' EXIT
psql -c "CREATE DATABASE $database" >/dev/null
connection="$TOLVANE_TEST_POSTGRES dbname=$database"

guide_blocks "$guide" "$work/blocks"

machine=0 ran=0
for block in "$work"/blocks/*; do
  grep -q '^tolvane ' "$block" || continue
  if grep -q '^tolvane init ' "$block"; then machine=$((machine + 1)); fi
  (( machine >= 1 )) || fail "$guide: a tolvane block before any init"
  dir=$work/machine$machine
  : >"$work/step.out"
  while IFS= read -r line; do
    [[ $line == tolvane\ * ]] || fail "$guide: not a tolvane line in a tolvane block: $line"
    line=${line//"'postgresql://bbs@db.example.org/bbs'"/'"$connection"'}
    line=${line//\/srv\/bbs/'"$dir"'}
    (tolvane() { "$tolvane" "$@"; } && eval "$line") </dev/null >>"$work/step.out" 2>&1 ||
      fail "the guide's line failed: $line: $(cat "$work/step.out")"
    ran=$((ran + 1))
  done <"$block"
  if (( machine == 2 )) && grep -q '^tolvane init ' "$block"; then
    grep -q 'holds the user base already; it is shared, not changed' "$work/step.out" ||
      fail "the second machine's init did not share the tables: $(cat "$work/step.out")"
  fi
done
(( machine == 2 && ran >= 4 )) || fail "$guide: $machine machines and $ran lines of tolvane"

# The run on the second machine is the first machine's to see: one database.
[[ -f $work/machine1/tolvane.conf && -f $work/machine2/tolvane.conf ]] || fail "a machine names no database"
"$tolvane" history "$work/machine1" --format csv >"$work/history.csv" 2>&1 || fail "history: $(cat "$work/history.csv")"
grep -q 'Sam Sample' "$work/history.csv" || fail "the first machine sees no change of the second's run: $(cat "$work/history.csv")"
[[ $(command psql -X -At "$connection" -c "SELECT count(*) FROM level_changes") == 1 ]] ||
  fail "the shared database holds no one change"
