#!/usr/bin/env bash
# The door under a real Synchronet 3, as the host tools start it and play its telnet caller:
# Synchronet starts a door as soon as its menu digit is typed, so the Enter a caller types after
# the digit reaches the door before its box. The box is still on the caller's screen when the
# screen stops, until the caller's own Enter.
#
#   sbbs_door.sh TOLVANE
#
# TOLVANE_TEST_SBBS_WORK    a work folder of the host tools' sbbs-host.sh, built (a copy of one is fine)
# TOLVANE_TEST_HOST_TOOLS   the folder of sbbs-host.sh and sbbs-caller.py
# CRYPTLIB_GIT, MOZJS_GIT   as sbbs-host.sh takes them
# Without them it prints a banner and exits 77 (skipped). Takes about a minute.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/real_host.sh"

program=${1:?usage: sbbs_door.sh TOLVANE}
work=${TOLVANE_TEST_SBBS_WORK:-}
skip_unless_given "$work" sbbs-host.sh TOLVANE_TEST_SBBS_WORK
[ -f "$work/sbbs/ctrl/xtrn.ini" ] || { echo "FAIL: $work holds no Synchronet set up by sbbs-host.sh"; exit 1; }
if [ -z "${CRYPTLIB_GIT:-}" ] || [ -z "${MOZJS_GIT:-}" ]; then
    echo "skipped: sbbs-host.sh takes CRYPTLIB_GIT and MOZJS_GIT; set them as for the host tools"
    exit 77
fi
"$python" -c "import pyte" 2>/dev/null || { echo "skipped: this test draws the caller's screen with python3-pyte"; exit 77; }
run_in_own_network "$0" "$@"
tools=$TOLVANE_TEST_HOST_TOOLS
work=$(cd "$work" && pwd)
wrap_line=$(grep -m1 'cmd=.*/door-wrap.sh' "$work/sbbs/ctrl/xtrn.ini")
old=${wrap_line#*cmd=}
make_paths_own "$work" "${old%%/door-wrap.sh*}" "$work/sbbs/ctrl/xtrn.ini"

scratch=$(mktemp -d)
bbs=$scratch/bbs
cleanup() {
    "$tools/sbbs-host.sh" --stop "$work" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
tolvane_directory "$program" "$bbs" tester

# Door 1 hands over the 52-line DOOR.SYS on a cooked pseudo-terminal; the transfer figures are the
# stored row's.
started=$("$tools/sbbs-host.sh" "$work/src" "$program door $bbs --figures stored --idle-timeout 20" "$work" \
    2>"$scratch/host.err")
port=$(sed -n 's/^PORT=//p' <<<"$started")
[ -n "$port" ] || { cat "$scratch/host.err"; echo "FAIL: Synchronet did not start"; exit 1; }

"$python" "$tools/sbbs-caller.py" --port "$port" --door 1 --type-ahead --out "$scratch/call.bin" \
    > "$scratch/call.out" 2>"$scratch/call.err" || true
wait_for_door_end "$bbs"
# The caller's screen when it stopped, before the caller's own Enter.
"$python" - "$scratch/call.bin" > "$scratch/screen.txt" <<'PY' || fail "no door screen in the caller's record"
import json, sys
import pyte
record = sys.argv[1]
marks = json.load(open(record + ".json"))["marks"]
door = open(record + ".door", "rb").read()
stopped = door[: marks["door_screen_stopped"]["data"] - marks["door_cmd_sent"]["data"]]
screen = pyte.Screen(80, 25)
pyte.Stream(screen).feed(stopped.decode("cp437"))
print("\n".join(line.rstrip() for line in screen.display))
PY
grep -q "You Have To Upload" "$scratch/screen.txt" ||
    fail "the typed-ahead Enter dismissed the box; the caller's screen was: $(cat "$scratch/screen.txt")"
[ "$(stored_level "$bbs" tester)" = 29 ] || fail "tester is at level $(stored_level "$bbs" tester), not 29"
[ "$(log_count "$bbs" "the idle time-out")" = 0 ] || fail "the box waited out its idle time-out"
[ "$failures" -eq 0 ] || cat "$scratch/call.err"
finish "a typed-ahead Enter under Synchronet"
