#!/usr/bin/env bash
# The guide's "Nodes on several machines" (docs/guide/several-machines.md),
# its tolvane blocks as written, on the suite's PostgreSQL server: the guide's
# connection text stands for a fresh database there, its /srv/bbs for the
# first machine's directory from the first init on, the second's from the
# second. The database server's own set-up (createuser, createdb) is the
# server's administrator's, made here with psql. The sysop's limits.csv and
# callers.csv are those of OWN_BBS_GUIDE, the first hour's. Skipped (77)
# without TOLVANE_TEST_POSTGRES.
#   several_machines_guide.sh TOLVANE GUIDE OWN_BBS_GUIDE
set -euo pipefail
source "$(dirname "$0")/../../docs/guide_blocks.sh"
tolvane=$(realpath "$1") guide=$2 own_bbs_guide=$3
[[ -n ${TOLVANE_TEST_POSTGRES:-} ]] || { echo "several_machines_guide.sh: no TOLVANE_TEST_POSTGRES (skipped)"; exit 77; }

work=$(mktemp -d)
fail() { echo "$*" >&2; exit 1; }
database=guide_$$_$RANDOM
psql() { command psql -X -q -v ON_ERROR_STOP=1 "$TOLVANE_TEST_POSTGRES dbname=postgres" "$@"; }
trap 'psql -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1; rm -rf "$work"' EXIT
psql -c "CREATE DATABASE $database" >/dev/null
connection="$TOLVANE_TEST_POSTGRES dbname=$database"

guide_blocks "$own_bbs_guide" "$work/own"
for block in "$work"/own/*; do
  case $(head -n 1 "$block") in
    position,*) cp "$block" "$work/limits.csv" ;;
    name,*) cp "$block" "$work/callers.csv" ;;
  esac
done
guide_blocks "$guide" "$work/blocks"

machine=0 ran=0 caller=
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
    if [[ $line =~ ^tolvane\ run\ .*--user\ \'([^\']+)\' ]]; then caller=${BASH_REMATCH[1]}; fi
    (cd "$work" && tolvane() { "$tolvane" "$@"; } && eval "$line") </dev/null >>"$work/step.out" 2>&1 ||
      fail "the guide's line failed: $line: $(cat "$work/step.out")"
    ran=$((ran + 1))
  done <"$block"
  if (( machine == 2 )) && grep -q '^tolvane init ' "$block"; then
    grep -q 'holds the user base already; it is shared, not changed' "$work/step.out" ||
      fail "the second machine's init did not share the tables: $(cat "$work/step.out")"
  fi
done
(( machine == 2 && ran >= 4 )) || fail "$guide: $machine machines and $ran lines of tolvane"
[[ -n $caller ]] || fail "$guide: no tolvane run --user 'NAME' line"

# The run on the second machine is the first machine's to see: one database.
[[ -f $work/machine1/tolvane.conf && -f $work/machine2/tolvane.conf ]] || fail "a machine names no database"
"$tolvane" history "$work/machine1" --format csv >"$work/history.csv" 2>&1 || fail "history: $(cat "$work/history.csv")"
grep -q ",$caller," "$work/history.csv" || fail "the first machine sees no change of the second's run: $(cat "$work/history.csv")"
[[ $(command psql -X -At "$connection" -c "SELECT count(*) FROM level_changes") -ge 1 ]] ||
  fail "the shared database holds no change"
