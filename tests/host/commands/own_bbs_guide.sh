#!/usr/bin/env bash
# The guide's "Your own BBS" (docs/guide/own-bbs.md), step by step, its
# code blocks as written: the CSV blocks become the files the guide imports,
# every other block's lines run as a sysop types them (an editor's line
# aside), with `tolvane` the program under test. Between the steps: a run
# before any caller says where to look, the import sums up, check finds
# nothing, and the runs leave what the guide says.
#   own_bbs_guide.sh TOLVANE GUIDE
set -euo pipefail
source "$(dirname "$0")/../../docs/guide_blocks.sh"
tolvane=$(realpath "$1") guide=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
db=$work/mybbs/bbs.db

guide_blocks "$guide" "$work/blocks"
blocks=("$work"/blocks/*)
(( ${#blocks[@]} >= 5 )) || fail "$guide: only ${#blocks[@]} code blocks"

# Runs one block's command lines in $work as the sysop would, stdin empty so
# that no run waits for Enter.
run_block() {
  local line
  while IFS= read -r line; do
    [[ $line == '$EDITOR'* ]] && continue
    (cd "$work" && tolvane() { "$tolvane" "$@"; } && eval "$line") </dev/null >>"$work/step.out" 2>&1 ||
      fail "the guide's line failed: $line: $(cat "$work/step.out")"
  done <"$1"
}

step=0
for block in "${blocks[@]}"; do
  : >"$work/step.out"
  case $(head -n 1 "$block") in
    position,*) cp "$block" "$work/limits.csv"; continue ;;
    name,*) cp "$block" "$work/callers.csv"; continue ;;
  esac
  run_block "$block"
  step=$((step + 1))
  case $(head -n 1 "$block") in
    'tolvane init --empty mybbs')
      grep -q "sqlite3 .*mybbs/bbs.db" "$work/step.out" || fail "init --empty names no next step: $(cat "$work/step.out")"
      [[ $(sqlite3 "$db" "SELECT (SELECT count(*) FROM users) + (SELECT count(*) FROM limits)") == 0 ]] ||
        fail "init --empty made rows"
      for file in pex/TOLVANE.INI system/ratio.up system/ratio.dwn logs/host.log; do
        [[ -f $work/mybbs/$file ]] || fail "init --empty made no $file"
      done
      # Before any caller is added, a run says where to look.
      if "$tolvane" run "$work/mybbs" --user "Erik Ek" >/dev/null 2>"$work/none.err"; then fail "a run found a caller"; fi
      grep -q 'no callers' "$work/none.err" || fail "an empty users table not named: $(cat "$work/none.err")"
      ;;
    'tolvane import mybbs callers.csv')
      grep -q ": 2 callers added, 0 updated." "$work/step.out" || fail "no import summary: $(cat "$work/step.out")"
      ;;
    'tolvane check mybbs')
      [[ $(tail -n 1 "$work/step.out") == "no findings" ]] || fail "check found something: $(cat "$work/step.out")"
      ;;
    'tolvane run mybbs --user "Erik Ek"')
      grep -q '^Erik Ek|19|62$' "$work/step.out" || fail "the guide's sqlite3 line shows no lowered Erik: $(cat "$work/step.out")"
      grep -q "You exceeded your Ratio" "$work/step.out" || fail "no message to Erik: $(cat "$work/step.out")"
      ;;
  esac
done
(( step >= 5 )) || fail "$guide: only $step blocks of commands"
[[ -f $work/limits.csv && -f $work/callers.csv ]] || fail "$guide: no limits or callers CSV block"

"$tolvane" run "$work/mybbs" --user "Fia Fil" --no-pause >/dev/null 2>"$work/run.err" ||
  fail "the run of Fia Fil failed: $(cat "$work/run.err")"
got=$(sqlite3 "$db" "SELECT group_concat(name || ' ' || security_level || ' ' || minutes_left, ', ') FROM users")
[[ $got == "Erik Ek 19 62, Fia Fil 20 40" ]] || fail "the guide's results differ: $got"
grep -q "Erik Ek Degraded to sec.level 19" "$work/mybbs/logs/host.log" || fail "no log line for Erik"
