#!/usr/bin/env bash
# The door under a real WWIV 5, as the host tools start it and play its telnet caller: WWIV runs
# the door on a pseudo-terminal whose control characters it mis-maps (interrupt is Ctrl-D), and
# the caller presses Ctrl-D, then Enter, at the box. The key raises no signal: the caller is
# lowered and the lowering saved.
#
#   wwiv_door.sh TOLVANE
#
# TOLVANE_TEST_WWIV_WORK    a work folder of the host tools' wwiv-host.sh, built (a copy of one is fine)
# TOLVANE_TEST_HOST_TOOLS   the folder of wwiv-host.sh and wwiv-caller.py
# Without both it prints a banner and exits 77 (skipped). Takes about half a minute.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/real_host.sh"

program=${1:?usage: wwiv_door.sh TOLVANE}
work=${TOLVANE_TEST_WWIV_WORK:-}
skip_unless_given "$work" wwiv-host.sh TOLVANE_TEST_WWIV_WORK
[ -f "$work/src/CMakeLists.txt" ] && [ -d "$work/bbs" ] || { echo "FAIL: $work holds no WWIV set up by wwiv-host.sh"; exit 1; }
run_in_own_network "$0" "$@"
tools=$TOLVANE_TEST_HOST_TOOLS
work=$(cd "$work" && pwd)

scratch=$(mktemp -d)
bbs=$scratch/bbs
cleanup() {
    "$tools/wwiv-host.sh" --stop "$work" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
tolvane_directory "$program" "$bbs" TESTER

# Chain 2 hands over DOOR32.SYS (comm type 0: the door on its pseudo-terminal) and CHAIN.TXT; the
# transfer figures are the stored row's.
started=$(MY_BASIC_SRC=${MY_BASIC_SRC:-$work/src/deps/my_basic} \
    "$tools/wwiv-host.sh" "$work/src" "$program door $bbs --figures stored --idle-timeout 20" "$work" 2>"$scratch/host.err")
port=$(sed -n 's/^PORT=//p' <<<"$started")
[ -n "$port" ] || { cat "$scratch/host.err"; echo "FAIL: WWIV did not start"; exit 1; }

"$python" "$tools/wwiv-caller.py" --port "$port" --chain 2 --keys '\x04\r' --out "$scratch/call.bin" \
    > "$scratch/call.out" 2>"$scratch/call.err" || true
wait_for_door_end "$bbs"
grep -q "intr = ^D" "$(ls -td "$work"/seen/2*/ | head -1)start.txt" ||
    fail "WWIV's pseudo-terminal does not make Ctrl-D the interrupt key here"
[ "$(stored_level "$bbs" TESTER)" = 29 ] || fail "TESTER is at level $(stored_level "$bbs" TESTER), not 29"
[ "$(log_count "$bbs" "TOLVANE: TESTER Degraded to sec.level 29")" = 1 ] ||
    fail "the log has no lowering: $(cat "$bbs/logs/host.log" 2>/dev/null)"
grep -q "You Have To Upload" "$scratch/call.bin.door" || fail "the caller never saw the box"
[ "$failures" -eq 0 ] || cat "$scratch/call.err"
finish "Ctrl-D at the box under WWIV"
