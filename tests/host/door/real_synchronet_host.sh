#!/usr/bin/env bash
# `tolvane door --host synchronet` under a real Synchronet, as sbbs-host.sh
# sets it up and sbbs-caller.py calls it: the caller tester (user 2, level
# 30, given the downloads that put him over the Kbyte ratio) goes through the
# DOOR.SYS door that docs/hosts/synchronet.md gives to copy (its paths made
# the test's, in place of the board's first door) and is lowered 30 -> 29 in
# Synchronet's own record through the DOOR.SYS the door chose to write back,
# the lowering's minutes in its minute bank; the next login's drop file (a
# CHAIN.TXT door) carries 29 and TOLVANE does not lower again; given the
# uploads for both ratios, a third call through the CHAIN.TXT door, and so
# MODUSER.DAT, raises him back to 30. Synchronet's record keeps the transfers
# each run adds. A caller who hangs up at the box is lowered in Synchronet all
# the same, and two callers on two nodes at once (tester and tester2, user 3)
# are both lowered, with nothing else of their records changed.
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
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/real_host.sh"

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
# The board's other tests take the callers and doors as the host set them up: the callers are left
# at level 30 and the first door as it was.
cp -p "$WORK/sbbs/ctrl/xtrn.ini" "$tmp/xtrn.ini"
stop() {
    "$TOOLS/sbbs-host.sh" --stop "$WORK" > /dev/null 2>&1 || true
    for user in 2 3; do "$WORK/tv-user.sh" "$user" set-level 30 0 > /dev/null 2>&1 || true; done
    cp -p "$tmp/xtrn.ini" "$WORK/sbbs/ctrl/xtrn.ini"
    rm -rf "$tmp"
}
trap stop EXIT

# A copied work folder's doors still name the original's wrapper.
sed -i "s#cmd=[^ ]*/door-wrap.sh #cmd=$WORK/door-wrap.sh #" "$WORK/sbbs/ctrl/xtrn.ini"
"$TOLVANE" init "$tmp/tv" > /dev/null
seen=$tmp/seen
door_program "$tmp/tolvane" "$TOLVANE" "$seen"
# The board's first door becomes the page's entry as xtrn.ini keeps it, in the board's section;
# its command line is the one of the page's SCFG fields.
page=$here/../../../docs/hosts/synchronet.md
[ "$(recipe_entry "$page" 2 | sed -n 's/^\tcmd=//p')" = "$(recipe_entry "$page" 1 | sed -n 's/^Command Line  *//p')" ] ||
    fail "the page's xtrn.ini block and its SCFG fields name two command lines"
recipe_entry "$page" 2 |
    sed -e "s#^\[prog:MAIN:#[prog:TOLVANE:#" -e "s#/usr/bin/tolvane#$tmp/tolvane#g" -e "s#/srv/tolvane#$tmp/tv#g" \
        -e "s#synchronet:/sbbs#synchronet:$WORK/sbbs#g" > "$tmp/entry.ini"
python3 - "$WORK/sbbs/ctrl/xtrn.ini" "$tmp/entry.ini" <<'PY'
import re, sys
path, entry = sys.argv[1], open(sys.argv[2], encoding='latin-1').read()
parts = re.split(r'(?m)^(?=\[)', open(path, encoding='latin-1').read())
first = next(i for i, p in enumerate(parts) if p.startswith('[prog:TOLVANE:'))
parts[first] = entry
open(path, 'w', encoding='latin-1').write(''.join(parts))
PY
# The second caller, made with Synchronet's own makeuser.
if [ "$("$WORK/tv-user.sh" 3 | python3 -c "import json,sys; print(json.load(sys.stdin)['alias'])" 2>/dev/null)" != tester2 ]; then
    (cd "$WORK/sbbs/ctrl" && SBBSCTRL="$WORK/sbbs/ctrl" ../exec/makeuser "$WORK/sbbs/ctrl/" tester2 -P tester-pw-2 \
        -R "Second Caller" -S 30 -G M -B 01/02/70 -L Loopback -N tester2@example.invalid > "$tmp/makeuser.log" 2>&1) ||
        { cat "$tmp/makeuser.log" >&2; fail "makeuser did not make the second caller"; }
fi
door="$TOLVANE door $tmp/tv --node \$TV_NODE --host synchronet:$WORK/sbbs"
started=$(CRYPTLIB_GIT="$WORK/src" MOZJS_GIT="$WORK/src" "$TOOLS/sbbs-host.sh" "$WORK/src" "$door" "$WORK" \
    "${TOLVANE_TEST_SBBS_PORT:-18941}" 2> "$tmp/host.err") || { cat "$tmp/host.err" >&2; fail "Synchronet did not start"; }
port=$(sed -n 's/^PORT=//p' <<< "$started")
# record [N] [tv-user.sh's changes]: Synchronet's record of user N (2, tester, by default).
record() { local user=2; [[ "${1:-}" =~ ^[0-9]+$ ]] && { user=$1; shift; }; "$WORK/tv-user.sh" "$user" "$@"; }
field() { python3 -c "import json,sys; print(json.loads(sys.stdin.read())['$1'])" <<< "$(record "${2:-2}")"; }
# Synchronet's tool adds transfers to the record, it sets none: the bytes
# and files to add so that the caller is over the Kbyte ratio of level 30
# (200 Kbytes free, 25 %), or, with "keep", within both ratios of level 29
# (the same, and 10 files down a file up).
transfers_for() {
    python3 - "$1" "$(record "${2:-2}")" <<'PY'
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
# over_ratio N: user N as the host set him up: level 30, an empty minute bank, over the Kbyte ratio.
over_ratio() {
    record "$1" set-level 30 0 > /dev/null
    # shellcheck disable=SC2046
    record "$1" set-stats $(transfers_for over "$1") > /dev/null
}
over_ratio 2
rm -f "$WORK"/seen/*-door.err "$WORK"/seen/*-before-* "$WORK"/seen/*-after-*

# Door 1 is the page's DOOR.SYS door, door 2 a CHAIN.TXT door, both reading back.
call() {
    local name=$1 door=$2
    shift 2
    python3 "$TOOLS/sbbs-caller.py" --port "$port" --door "$door" --out "$tmp/call-$name.bin" "$@" > "$tmp/call-$name.txt" 2>&1 ||
        { cat "$tmp/call-$name.txt" >&2; fail "call $name did not get through"; }
}
last() { ls "$WORK"/seen/*"$1" | sort | tail -1; }
# level_becomes LEVEL [N]: Synchronet reads the drop file back once the door has ended.
level_becomes() {
    for _ in $(seq 1 100); do [ "$(field level "${2:-2}")" = "$1" ] && return 0; sleep 0.2; done
    return 1
}

call 1 1
summary=$(summary tester)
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

# A hang-up at the box: Synchronet still reads DOOR.SYS back.
over_ratio 2
call hangup 1 --hangup
wait_for_file "$(last_door)/ended" || fail "the door did not end after the hang-up"
level_becomes 29 || fail "after a hang-up at the box Synchronet's record is at level $(field level): $(summary tester)"
[ "$(changes_of tester)" = 3 ] || fail "the hang-up's lowering is not in the history: $(changes)"
echo "Synchronet: a caller who hung up at the box is at level 29 in its record"

# Two nodes at once through the page's door: each door waits for the other to start.
over_ratio 2
over_ratio 3
# What Synchronet's record holds besides the level, the minute bank and the logons.
kept() { record "$1" | python3 -c "import json,sys; u=json.load(sys.stdin); [u.pop(k) for k in ('level','minutes','logons','laston')]; print(json.dumps(u, sort_keys=True))"; }
before_1=$(record 1)
before_2=$(kept 2)
before_3=$(kept 3)
mkdir "$seen/together"
echo 2 > "$seen/together/count"
call node-a 1 &
first=$!
call node-b 1 --user tester2 --password tester-pw-2 &
second=$!
wait "$first" || fail "the first of the two callers did not get through"
wait "$second" || fail "the second of the two callers did not get through"
rm -r "$seen/together"
doors_overlap $(ls -d "$seen"/2*/ | sort | tail -2) || fail "two nodes at once: the two doors did not run at the same time"
level_becomes 29 2 && level_becomes 29 3 ||
    fail "two nodes at once: Synchronet's records are at levels $(field level 2) and $(field level 3)"
[ "$(changes_of tester)" = 4 ] && [ "$(changes_of tester2)" = 1 ] ||
    fail "two nodes at once: the history does not hold both lowerings: $(changes)"
[ "$(kept 2)" = "$before_2" ] || fail "two nodes at once: tester's record changed: $before_2 -> $(kept 2)"
[ "$(kept 3)" = "$before_3" ] || fail "two nodes at once: tester2's record changed: $before_3 -> $(kept 3)"
[ "$(record 1)" = "$before_1" ] || fail "two nodes at once: the sysop's record changed"
echo "Synchronet: two callers on nodes $(sed -n 5p "$(ls -d "$seen"/2*/ | sort | tail -2 | head -1)argv") and" \
     "$(sed -n 5p "$(last_door)argv") at once, both at level 29, their transfers as they were"
