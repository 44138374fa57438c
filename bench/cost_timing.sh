# The clock and the figures of the whole-process cost benchmarks, sourced by
# run_cost.sh and postgres_run_cost.sh. The sourcing script sets LC_ALL=C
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
