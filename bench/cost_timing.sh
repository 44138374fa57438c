# The clock and the figures of the whole-process cost benchmarks, sourced by
# run_cost.sh, door_cost.sh and postgres_run_cost.sh. The sourcing script sets LC_ALL=C
# (EPOCHREALTIME with a '.') and defines fail MESSAGE.

# One timed command: microseconds in $elapsed. The clock reads sit right
# around the command, so the restore before it is not counted.
elapsed=0
time_command() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 </dev/null || fail "failed: $*"
  end=$EPOCHREALTIME
  elapsed=$((${end/./} - ${start/./}))
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
as_ms() { printf '%d.%03d ms' $(($1 / 1000)) $(($1 % 1000)); }
ratio() { local r=$((($1 * 1000 + $2 / 2) / $2)); printf '%d.%03d' $((r / 1000)) $((r % 1000)); }
verdict() { (($1 * 1000 <= $2 * $3)) && echo "within" || echo "OVER"; }  # verdict A B TARGET_MILLI

# The set-up of the cost benchmarks on bbs.db: their options (-n RUNS,
# -t TOLVANE, -d WORK_DIR; -h prints the usage, the script's comment lines
# 2 to USAGE_END), checked, and a work folder holding the sample BBS
# directory and a pristine copy of its bbs.db. Sets runs, tolvane, work,
# bbs, db and pristine; the work folder goes when the script ends.
#   setup_sample_bbs SCRIPT USAGE_END "$@"
setup_sample_bbs() {
  local script=$1 usage_end=$2 work_parent=${TMPDIR:-/tmp} option OPTIND=1
  shift 2
  runs=51
  tolvane=$source_dir/build/bin/tolvane
  while getopts 'n:t:d:h' option; do
    case $option in
      n) runs=$OPTARG ;;
      t) tolvane=$OPTARG ;;
      d) work_parent=$OPTARG ;;
      *) sed -n "2,${usage_end}p" "$script" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
  done
  [[ $runs =~ ^[0-9]+$ ]] && ((runs >= 30)) || fail "RUNS must be a number of at least 30"
  [[ -x $tolvane ]] || fail "no program $tolvane; build first (./build.sh build)"
  command -v sqlite3 >/dev/null || fail "sqlite3 is missing (apt-get install sqlite3)"
  work=$(mktemp -d "$work_parent/tolvane-$(basename "$script" .sh)-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  bbs=$work/bbs
  db=$bbs/bbs.db
  pristine=$work/pristine.db
  "$tolvane" init "$bbs" >/dev/null
  cp "$db" "$pristine"
}
