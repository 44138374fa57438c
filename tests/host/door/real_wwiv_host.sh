#!/usr/bin/env bash
# `tolvane door --host wwiv` under a real WWIV 5, as wwiv-host.sh sets it up
# and wwiv-caller.py calls it, through the chain that docs/hosts/wwiv.md
# gives to copy (its paths made the test's): the caller TESTER (user 2, SL
# 30, over the Kbyte ratio) is lowered 30 -> 29 in WWIV's own user.lst,
# WWIV's session shows SL 29 right after the door, the next login's
# CHAIN.TXT carries 29 and TOLVANE does not lower again; with enough uploads
# a third call raises the caller back to 30 in WWIV. A caller who hangs up
# at the box is lowered in WWIV all the same, and two callers on two nodes
# at once (TESTER and TESTER2, user 3) are both lowered, with nothing else
# of their records changed.
#
#   real_wwiv_host.sh TOLVANE
#
# Skipped (exit 77) unless TOLVANE_TEST_WWIV_WORK names a WWIV work folder
# that wwiv-host.sh has built (a copy of one's own: its board is changed) and
# TOLVANE_TEST_HOST_TOOLS the folder of wwiv-host.sh and wwiv-caller.py.
# TOLVANE_TEST_WWIV_PORT is the first port tried (2341). WWIV listens on
# every interface: the test runs in a network namespace of its own. WWIV is
# stopped at the end, whatever happens.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/real_host.sh"

TOLVANE=$(readlink -f "$1")
WORK=${TOLVANE_TEST_WWIV_WORK:-}
TOOLS=${TOLVANE_TEST_HOST_TOOLS:-}
skip() { echo "skipped: $*"; exit 77; }
[ -n "$WORK" ] || skip "TOLVANE_TEST_WWIV_WORK names no WWIV work folder (HACKING.md, "Under the real BBS packages", says how to make one)"
[ -x "$WORK/src/_build/wwivd/wwivd" ] && [ -f "$WORK/bbs/config.json" ] || skip "$WORK holds no WWIV built by wwiv-host.sh"
[ -n "$TOOLS" ] && [ -x "$TOOLS/wwiv-host.sh" ] && [ -f "$TOOLS/wwiv-caller.py" ] ||
    skip "TOLVANE_TEST_HOST_TOOLS names no folder holding wwiv-host.sh and wwiv-caller.py"
run_in_own_network "$0" "$@"
WORK=$(readlink -f "$WORK")

fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/real-wwiv-XXXXXX")
users="$WORK/tools/wwiv-usertool"
usertool() { (cd "$WORK/bbs" && "$users" . "$@"); }
# The board's other tests take the callers as the host set them up: they are left at SL 30.
stop() {
    "$TOOLS/wwiv-host.sh" --stop "$WORK" > /dev/null 2>&1 || true
    for user in 2 3; do usertool set-sl "$user" 30 > /dev/null 2>&1 || true; done
    rm -rf "$tmp"
}
trap stop EXIT

record() { usertool show "$1" | head -1; }
# The callers as the host set them up: SL 30, 1 file and 100 Kbytes up, 10 files and 2000 Kbytes down.
over_ratio() { usertool set-sl "$1" 30 > /dev/null && usertool set-xfer "$1" 1 100 10 2000 > /dev/null; }
usertool show 3 > /dev/null 2>&1 || usertool add 3 TESTER2 "Second Caller" TESTPW2 30 30 > /dev/null
over_ratio 2
over_ratio 3

"$TOLVANE" init "$tmp/tv" > /dev/null
seen=$tmp/seen
door_program "$tmp/tolvane" "$TOLVANE" "$seen"
started=$(MY_BASIC_SRC="$WORK/src/deps/my_basic" "$TOOLS/wwiv-host.sh" "$WORK/src" standin "$WORK" \
    "${TOLVANE_TEST_WWIV_PORT:-2341}" 2> "$tmp/host.err") || { cat "$tmp/host.err" >&2; fail "WWIV did not start"; }
port=$(sed -n 's/^PORT=//p' <<< "$started")

# Chain 3 becomes the page's entry, and chain 7 another copy of it: WWIV asks a second caller of a
# chain in use on another node whether to join in, which the caller cannot answer. WWIV reads its
# chains at each login.
recipe_entry "$here/../../../docs/hosts/wwiv.md" |
    sed -e "s#/usr/bin/tolvane#$tmp/tolvane#g" -e "s#/srv/tolvane#$tmp/tv#g" -e "s#/srv/wwiv#$WORK/bbs#g" > "$tmp/entry.json"
python3 - "$WORK/bbs/data/chains.json" "$tmp/entry.json" <<'PY'
import json, sys
chains = json.load(open(sys.argv[1]))
entry = json.load(open(sys.argv[2]))
chains['chains'][2] = entry
chains['chains'][6:] = [entry]
json.dump(chains, open(sys.argv[1], 'w'), indent=4)
PY

# One call: $1 its name, then the caller's options.
call() {
    local name=$1
    shift
    python3 "$TOOLS/wwiv-caller.py" --port "$port" --chain 3 --quiet 2.5 "$@" --out "$tmp/call-$name.bin" > "$tmp/call-$name.txt" 2>&1 ||
        { cat "$tmp/call-$name.txt" >&2; fail "call $name did not get through"; }
}
# The SL WWIV's Your Info showed `when` (before_door, after_door) in call $1.
shown_sl() { sed -n "s/.*Your Info ($2): Security Level : \([0-9]*\).*/\1/p" "$tmp/call-$1.txt" | tail -1; }
# WWIV writes the record at the end of a session: the sessions WWIV's daemon runs end first.
sessions_end() {
    for _ in $(seq 1 300); do pgrep -P "$(cat "$WORK/wwivd.pid")" > /dev/null || return 0; sleep 0.1; done
    fail "WWIV's sessions did not end"
}

call 1 --info
[ "$(shown_sl 1 after_door)" = 29 ] || fail "WWIV shows SL $(shown_sl 1 after_door) after the door, not 29: $(summary TESTER)"
grep -q " sl=29 " <<< "$(record 2)" || fail "WWIV's record is not at SL 29: $(record 2)"
grep -q "SL 30 -> 29 written" <<< "$(summary TESTER)" || fail "the log does not say what was written: $(summary TESTER)"
grep -q ",TESTER,30,29,.*\"WWIV $WORK/bbs/data/user.lst, user 2\",yes," <<< "$(changes)" ||
    fail "the history does not hold the lowering as written in WWIV: $(changes)"

call 2 --info
[ "$(shown_sl 2 before_door)" = 29 ] || fail "the next login shows SL $(shown_sl 2 before_door)"
level=$(sed -n 11p "$(last_door)/before-chain.txt")
[ "$level" = 29 ] || fail "the next login's CHAIN.TXT says level $level, not 29"
[ "$(changes | wc -l)" = 1 ] || fail "the next call changed the level again: $(changes)"

# Uploads enough for both ratios: the caller is raised back, in WWIV too.
usertool set-xfer 2 20 2000 10 2000 > /dev/null
call 3 --info
[ "$(shown_sl 3 after_door)" = 30 ] || fail "WWIV shows SL $(shown_sl 3 after_door) after the raise, not 30"
grep -q " sl=30 " <<< "$(record 2)" || fail "WWIV's record is not back at SL 30: $(record 2)"
echo "WWIV on port $port: lowered 30 -> 29 in user.lst, seen at the next login, raised back to 30"

# A hang-up at the box: WWIV re-reads the record after the door and saves it as the session ends.
over_ratio 2
call hangup --hangup
wait_for_file "$(last_door)/ended" || fail "the door did not end after the hang-up"
sessions_end
grep -q " sl=29 " <<< "$(record 2)" || fail "after a hang-up at the box WWIV's record is $(record 2): $(summary TESTER)"
[ "$(changes_of TESTER)" = 3 ] || fail "the hang-up's lowering is not in the history: $(changes)"
echo "WWIV: a caller who hung up at the box is at SL 29 in user.lst"

# Two nodes at once: each door waits for the other to start; each record is kept as WWIV saved it
# before the door and as the door left it.
over_ratio 2
cp "$WORK/bbs/data/user.lst" "$tmp/user.lst.before"
cp "$WORK/bbs/data/names.lst" "$tmp/names.lst.before"
cat > "$seen/snapshot" <<SH
#!/bin/sh
cp "$WORK/bbs/data/user.lst" "\$1/user.lst.before"
SH
cat > "$seen/snapshot-after" <<SH
#!/bin/sh
cp "$WORK/bbs/data/user.lst" "\$1/user.lst.after"
SH
chmod +x "$seen/snapshot" "$seen/snapshot-after"
mkdir "$seen/together"
echo 2 > "$seen/together/count"
call node-a &
first=$!
call node-b --chain 7 --user TESTER2 --password TESTPW2 &
second=$!
wait "$first" || fail "the first of the two callers did not get through"
wait "$second" || fail "the second of the two callers did not get through"
sessions_end
rm -r "$seen/together"
doors_overlap $(ls -d "$seen"/2*/ | sort | tail -2) || fail "two nodes at once: the two doors did not run at the same time"
grep -q " sl=29 " <<< "$(record 2)" || fail "two nodes at once: TESTER's record is $(record 2)"
grep -q " sl=29 " <<< "$(record 3)" || fail "two nodes at once: TESTER2's record is $(record 3)"
[ "$(changes_of TESTER)" = 4 ] && [ "$(changes_of TESTER2)" = 1 ] ||
    fail "two nodes at once: the history does not hold both lowerings: $(changes)"
# Within each door only the caller's SL byte (584 of the record) changed; the sysop's record and
# the names were not touched at all.
python3 - "$seen" "$tmp/user.lst.before" "$WORK/bbs/data/user.lst" <<'PY' || fail "two nodes at once: more than the SL changed"
import glob, sys
seen, before, after = sys.argv[1:]
def rec(data, n): return data[n * 1024:(n + 1) * 1024]
doors = [d for d in sorted(glob.glob(seen + '/2*/')) if glob.glob(d + 'user.lst.before')][-2:]
assert len(doors) == 2, doors
for d in doors:
    user = int(open(d + 'before-chain.txt').readline())
    a, b = rec(open(d + 'user.lst.before', 'rb').read(), user), rec(open(d + 'user.lst.after', 'rb').read(), user)
    changed = [i for i in range(1024) if a[i] != b[i]]
    if changed != [584] or (a[584], b[584]) != (30, 29):
        sys.exit(f'user {user}: bytes {changed} changed in the door')
for n in (0, 1):
    if rec(open(before, 'rb').read(), n) != rec(open(after, 'rb').read(), n):
        sys.exit(f'record {n} changed')
PY
cmp -s "$tmp/names.lst.before" "$WORK/bbs/data/names.lst" || fail "two nodes at once: names.lst changed"
echo "WWIV: two callers on nodes $(sed -n 5p "$(ls -d "$seen"/2*/ | sort | tail -2 | head -1)argv") and" \
     "$(sed -n 5p "$(last_door)argv") at once, both at SL 29, only their SL bytes changed"
