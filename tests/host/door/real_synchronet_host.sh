#!/usr/bin/env bash
# `tolvane door --host synchronet` under a real Synchronet, as sbbs-host.sh
# sets it up and sbbs-caller.py calls it: the caller tester (user 2, level
# 30, given the downloads that put him over the Kbyte ratio) goes through a
# DOOR.SYS door and is lowered 30 -> 29 in Synchronet's own record through
# the DOOR.SYS the door chose to write back, the lowering's minutes in its
# minute bank; the next login's drop file (a CHAIN.TXT door) carries 29 and
# TOLVANE does not lower again; given the uploads for both ratios, a third
# call through the CHAIN.TXT door, and so MODUSER.DAT, raises him back to 30.
# Synchronet's record keeps the transfers each run adds.
#
#   real_synchronet_host.sh TOLVANE
#
# Skipped (exit 77) unless TOLVANE_TEST_SBBS_WORK names a Synchronet work
# folder that sbbs-host.sh has built (a copy of one's own: its board is
# changed, and its doors are pointed at its own door-wrap.sh) and
# TOLVANE_TEST_HOST_TOOLS the folder of sbbs-host.sh and sbbs-caller.py.
# TOLVANE_TEST_SBBS_PORT is the first port tried (18941). Synchronet is
# stopped at the end, whatever happens.
set -euo pipefail

TOLVANE=$(readlink -f "$1")
WORK=${TOLVANE_TEST_SBBS_WORK:-}
TOOLS=${TOLVANE_TEST_HOST_TOOLS:-}
skip() { echo "skipped: $*"; exit 77; }
[ -n "$WORK" ] || skip "TOLVANE_TEST_SBBS_WORK names no Synchronet work folder (HACKING.md, "Under the real BBS packages", says how to make one)"
[ -f "$WORK/sbbs/ctrl/main.ini" ] && [ -d "$WORK/src/src/sbbs3" ] || skip "$WORK holds no Synchronet built by sbbs-host.sh"
[ -n "$TOOLS" ] && [ -x "$TOOLS/sbbs-host.sh" ] && [ -f "$TOOLS/sbbs-caller.py" ] ||
    skip "TOLVANE_TEST_HOST_TOOLS names no folder holding sbbs-host.sh and sbbs-caller.py"
WORK=$(readlink -f "$WORK")

fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/real-sbbs-XXXXXX")
stop() { "$TOOLS/sbbs-host.sh" --stop "$WORK" > /dev/null 2>&1 || true; rm -rf "$tmp"; }
trap stop EXIT

# A copied work folder's doors still name the original's wrapper.
sed -i "s#cmd=[^ ]*/door-wrap.sh #cmd=$WORK/door-wrap.sh #" "$WORK/sbbs/ctrl/xtrn.ini"
"$TOLVANE" init "$tmp/tv" > /dev/null
door="$TOLVANE door $tmp/tv --node \$TV_NODE --host synchronet:$WORK/sbbs"
started=$(CRYPTLIB_GIT="$WORK/src" MOZJS_GIT="$WORK/src" "$TOOLS/sbbs-host.sh" "$WORK/src" "$door" "$WORK" \
    "${TOLVANE_TEST_SBBS_PORT:-18941}" 2> "$tmp/host.err") || { cat "$tmp/host.err" >&2; fail "Synchronet did not start"; }
port=$(sed -n 's/^PORT=//p' <<< "$started")
record() { "$WORK/tv-user.sh" 2 "$@"; }
field() { python3 -c "import json,sys; print(json.loads(sys.stdin.read())['$1'])" <<< "$(record)"; }
# Synchronet's tool adds transfers to the record, it sets none: the bytes
# and files to add so that the caller is over the Kbyte ratio of level 30
# (200 Kbytes free, 25 %), or, with "keep", within both ratios of level 29
# (the same, and 10 files down a file up).
transfers_for() {
    python3 - "$1" "$(record)" <<'PY'
import json, sys
want, u = sys.argv[1], json.loads(sys.argv[2])
up, down = u['bytes_uploaded'] // 1024, u['bytes_downloaded'] // 1024
if want == 'over':
    print(0, 0, max(0, 4 * up + 200 + 500 - down) * 1024, 0)
else:
    files = max(0, -(-u['files_downloaded'] // 10) - u['files_uploaded'] + 1)
    print(max(0, -(-(down - 200) // 4) - up + 10) * 1024, files, 0, 0)
PY
}
# The caller as the host set it up: level 30, an empty minute bank, over the Kbyte ratio.
record set-level 30 0 > /dev/null
# shellcheck disable=SC2046
record set-stats $(transfers_for over) > /dev/null
rm -f "$WORK"/seen/*-door.err "$WORK"/seen/*-before-* "$WORK"/seen/*-after-*

# Door 1 is a DOOR.SYS door, door 2 a CHAIN.TXT door, both reading back.
call() {
    python3 "$TOOLS/sbbs-caller.py" --port "$port" --door "$2" --out "$tmp/call-$1.bin" > "$tmp/call-$1.txt" 2>&1 ||
        { cat "$tmp/call-$1.txt" >&2; fail "call $1 did not get through"; }
}
last() { ls "$WORK"/seen/*"$1" | sort | tail -1; }
changes() { "$TOLVANE" history "$tmp/tv" --format csv | tail -n +2; }

call 1 1
summary=$(cat "$(last -door.err)")
[ "$(field level)" = 29 ] || fail "Synchronet's record is at level $(field level), not 29: $summary"
[ "$(field minutes)" -gt 0 ] || fail "the lowering's minutes are not in Synchronet's minute bank: $summary"
grep -q "written back in DOOR.SYS" <<< "$summary" || fail "the door did not write DOOR.SYS back: $summary"
grep -q "go to Synchronet's minute bank (DOOR.SYS line 42)" <<< "$summary" || fail "no word of the minute bank: $summary"

call 2 2
level=$(sed -n 11p "$(last -before-CHAIN.TXT)")
[ "$level" = 29 ] || fail "the next login's CHAIN.TXT says level $level, not 29"
[ "$(changes | wc -l)" = 1 ] || fail "the next call changed the level again: $(changes)"

# shellcheck disable=SC2046
record set-stats $(transfers_for keep) > /dev/null
call 3 2
[ "$(field level)" = 30 ] || fail "Synchronet's record is at level $(field level) after the raise, not 30: $(cat "$(last -door.err)")"
grep -q "written back in MODUSER.DAT" "$(last -door.err)" || fail "the CHAIN.TXT door did not write MODUSER.DAT"
echo "Synchronet on port $port: lowered 30 -> 29 through DOOR.SYS, seen at the next login, raised back through MODUSER.DAT"
