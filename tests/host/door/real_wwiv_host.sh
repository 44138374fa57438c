#!/usr/bin/env bash
# `tolvane door --host wwiv` under a real WWIV 5, as wwiv-host.sh sets it up
# and wwiv-caller.py calls it: the caller TESTER (user 2, SL 30, over the
# Kbyte ratio) is lowered 30 -> 29 in WWIV's own user.lst, WWIV's session
# shows SL 29 right after the door, the next login's CHAIN.TXT carries 29
# and TOLVANE does not lower again; with enough uploads a third call raises
# the caller back to 30 in WWIV.
#
#   real_wwiv_host.sh TOLVANE
#
# Skipped (exit 77) unless TOLVANE_TEST_WWIV_WORK names a WWIV work folder
# that wwiv-host.sh has built (a copy of one's own: its board is changed) and
# TOLVANE_TEST_HOST_TOOLS the folder of wwiv-host.sh and wwiv-caller.py.
# TOLVANE_TEST_WWIV_PORT is the first port tried (2341). WWIV is stopped at
# the end, whatever happens.
set -euo pipefail

TOLVANE=$(readlink -f "$1")
WORK=${TOLVANE_TEST_WWIV_WORK:-}
TOOLS=${TOLVANE_TEST_HOST_TOOLS:-}
skip() { echo "skipped: $*"; exit 77; }
[ -n "$WORK" ] || skip "TOLVANE_TEST_WWIV_WORK names no WWIV work folder (HACKING.md, "Under the real BBS packages", says how to make one)"
[ -x "$WORK/src/_build/wwivd/wwivd" ] && [ -f "$WORK/bbs/config.json" ] || skip "$WORK holds no WWIV built by wwiv-host.sh"
[ -n "$TOOLS" ] && [ -x "$TOOLS/wwiv-host.sh" ] && [ -f "$TOOLS/wwiv-caller.py" ] ||
    skip "TOLVANE_TEST_HOST_TOOLS names no folder holding wwiv-host.sh and wwiv-caller.py"
WORK=$(readlink -f "$WORK")

fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/real-wwiv-XXXXXX")
stop() { "$TOOLS/wwiv-host.sh" --stop "$WORK" > /dev/null 2>&1 || true; rm -rf "$tmp"; }
trap stop EXIT

users="$WORK/tools/wwiv-usertool"
record() { (cd "$WORK/bbs" && "$users" . show 2) | head -1; }
# The caller as the host set it up: SL 30, 1 file and 100 Kbytes up, 10 files and 2000 Kbytes down.
(cd "$WORK/bbs" && "$users" . set-sl 2 30 && "$users" . set-xfer 2 1 100 10 2000) > /dev/null
rm -rf "$WORK/seen"
mkdir -p "$WORK/seen"

"$TOLVANE" init "$tmp/tv" > /dev/null
door="$TOLVANE door $tmp/tv --node 1 --host wwiv:$WORK/bbs"
started=$(MY_BASIC_SRC="$WORK/src/deps/my_basic" "$TOOLS/wwiv-host.sh" "$WORK/src" "$door" "$WORK" \
    "${TOLVANE_TEST_WWIV_PORT:-2341}" 2> "$tmp/host.err") || { cat "$tmp/host.err" >&2; fail "WWIV did not start"; }
port=$(sed -n 's/^PORT=//p' <<< "$started")

# One call through chain 3 (CHAIN.TXT), with the Your Info screen before and after the door.
call() {
    python3 "$TOOLS/wwiv-caller.py" --port "$port" --chain 3 --info --out "$tmp/call-$1.bin" > "$tmp/call-$1.txt" 2>&1 ||
        { cat "$tmp/call-$1.txt" >&2; fail "call $1 did not get through"; }
}
# The SL WWIV's Your Info showed `when` (before_door, after_door) in call $1.
shown_sl() { sed -n "s/.*Your Info ($2): Security Level : \([0-9]*\).*/\1/p" "$tmp/call-$1.txt" | tail -1; }
# The last door's drop file and summary.
last_seen() { ls -d "$WORK"/seen/*/ | sort | tail -1; }
changes() { "$TOLVANE" history "$tmp/tv" --format csv | tail -n +2; }

call 1
summary=$(cat "$(last_seen)/door-stderr.txt")
[ "$(shown_sl 1 after_door)" = 29 ] || fail "WWIV shows SL $(shown_sl 1 after_door) after the door, not 29: $summary"
grep -q " sl=29 " <<< "$(record)" || fail "WWIV's record is not at SL 29: $(record)"
grep -q "SL 30 -> 29 written" <<< "$summary" || fail "the summary does not say what was written: $summary"
grep -q ",TESTER,30,29,.*\"WWIV $WORK/bbs/data/user.lst, user 2\",yes," <<< "$(changes)" ||
    fail "the history does not hold the lowering as written in WWIV: $(changes)"

call 2
[ "$(shown_sl 2 before_door)" = 29 ] || fail "the next login shows SL $(shown_sl 2 before_door)"
level=$(sed -n 11p "$(last_seen)/before-chain.txt")
[ "$level" = 29 ] || fail "the next login's CHAIN.TXT says level $level, not 29"
[ "$(changes | wc -l)" = 1 ] || fail "the next call changed the level again: $(changes)"

# Uploads enough for both ratios: the caller is raised back, in WWIV too.
(cd "$WORK/bbs" && "$users" . set-xfer 2 20 2000 10 2000) > /dev/null
call 3
[ "$(shown_sl 3 after_door)" = 30 ] || fail "WWIV shows SL $(shown_sl 3 after_door) after the raise, not 30"
grep -q " sl=30 " <<< "$(record)" || fail "WWIV's record is not back at SL 30: $(record)"
echo "WWIV on port $port: lowered 30 -> 29 in user.lst, seen at the next login, raised back to 30"
