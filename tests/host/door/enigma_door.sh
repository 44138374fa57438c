#!/usr/bin/env bash
# The door under a real ENiGMA 1/2, as the host tools start it and play its telnet caller:
# a socket door (io: socket, `tolvane door ... --connect 127.0.0.1:{srvPort}`) and a door on
# ENiGMA's pseudo-terminal (io: stdio), each for a caller who presses Enter or hangs up at the
# box, and a hang-up that ENiGMA loses because another caller disconnected during the door.
#
#   enigma_door.sh TOLVANE
#
# TOLVANE_TEST_ENIGMA_WORK   a work folder of the host tools' enigma-host.sh, built (a copy of one
#                            is fine: the paths of the folder it was copied from are made its own)
# TOLVANE_TEST_HOST_TOOLS    the folder of enigma-host.sh and enigma-caller.py
# Without both it prints a banner and exits 77 (skipped). Takes about 3 minutes.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/real_host.sh"

program=${1:?usage: enigma_door.sh TOLVANE}
work=${TOLVANE_TEST_ENIGMA_WORK:-}
skip_unless_given "$work" enigma-host.sh TOLVANE_TEST_ENIGMA_WORK
[ -f "$work/enigma/package.json" ] || { echo "FAIL: $work holds no ENiGMA set up by enigma-host.sh"; exit 1; }
run_in_own_network "$0" "$@"
tools=$TOLVANE_TEST_HOST_TOOLS
work=$(cd "$work" && pwd)
export PATH="$work/node22/bin:$PATH"

menu_line=$(grep -m1 'menuFile:' "$work/enigma/config/config.hjson")
old=${menu_line#*menuFile: }
make_paths_own "$work" "${old%%/enigma/config/*}" "$work/enigma/config/config.hjson" "$work"/enigma/config/menus/*.hjson

scratch=$(mktemp -d)
bbs=$scratch/bbs
cleanup() {
    "$tools/enigma-host.sh" --stop "$work" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

tolvane_directory "$program" "$bbs" tester

# The door's command: $1 the drop file, $2 the port of ENiGMA's server ("-1" for a stdio door).
cat > "$work/tolvane-door.sh" <<SH
#!/bin/sh
connect=""
[ "\$2" != "-1" ] && connect="--connect 127.0.0.1:\$2"
echo started >> "$scratch/door-starts"
exec "$program" door "$bbs" "\$1" \$connect --idle-timeout 8 2>>"$scratch/door.err"
SH
chmod +x "$work/tolvane-door.sh"

# The two menu entries beside the host tools' own: XS the socket door, XT the stdio door.
(cd "$work/enigma" && node - "$work/tolvane-door.sh" <<'JS'
const fs = require('fs');
const path = require('path');
const hjson = require(path.resolve('node_modules/hjson'));
const wrap = process.argv[2];
const opts = { bracesSameLine: true, space: 4, quotes: 'min', emitRootBraces: true };
const cfg = hjson.rt.parse(fs.readFileSync('config/config.hjson', 'utf8'));
const menuPath = cfg.general.menuFile;
const menu = hjson.rt.parse(fs.readFileSync(menuPath, 'utf8'));
const door = io => ({
    desc: `TOLVANE (${io})`,
    module: 'abracadabra',
    config: { name: `Tolvane${io}`, dropFileType: 'DOOR32', cmd: wrap, args: ['{dropFilePath}', '{srvPort}'],
              cwd: path.dirname(wrap), nodeMax: 0, io, encoding: 'cp437' },
});
const ours = [['XS', 'tolvaneSocketDoor', 'socket'], ['XT', 'tolvaneStdioDoor', 'stdio']];
const submit = menu.menus.mainMenu.submit.filter(s =>
    !ours.some(([c, m]) => (s.value && s.value.command === c) || s.action === `@menu:${m}`));
for (const [command, name, io] of ours) {
    menu.menus[name] = door(io);
    submit.unshift({ value: { command }, action: `@menu:${name}` });
}
menu.menus.mainMenu.submit = submit;
fs.writeFileSync(menuPath, hjson.rt.stringify(menu, opts));
JS
)

started=$("$tools/enigma-host.sh" "$work/enigma" standin "$work" 2>"$scratch/host.err")
port=$(sed -n 's/^PORT=//p' <<<"$started")
[ -n "$port" ] || { cat "$scratch/host.err"; echo "FAIL: ENiGMA did not start"; exit 1; }

level() { stored_level "$bbs" tester; }
lowered="TOLVANE: tester Degraded to sec.level 29"
hung_up="tolvane: tester hung up during the run"
idled="tolvane: the wait for Enter of tester ended at the idle time-out (8 s)"

# One call: a fresh log, the caller at menu command $1 with the caller's options after it.
call() {
    local door=$1
    shift
    rm -f "$bbs/logs/host.log" "$scratch/door-starts"
    : > "$scratch/door.err"
    "$python" "$tools/enigma-caller.py" --port "$port" --door "$door" --out "$scratch/call.bin" "$@" \
        > "$scratch/call.out" 2>"$scratch/call.err" || true
    wait_for_door_end "$bbs"
}

# Waits (at most 60 s) until the door has started, then connects to ENiGMA's telnet port and
# drops the connection at once: another caller's disconnect, which uses up the door's hang-up handler.
another_caller_disconnects() {
    for _ in $(seq 1 600); do [ -s "$scratch/door-starts" ] && break; sleep 0.1; done
    sleep 1
    "$python" -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 5).close()" "$port"
}

expect_lowered() {
    local what=$1
    [ "$(level)" = 29 ] || fail "$what: tester is at level $(level), not 29"
    [ "$(log_count "$bbs" "$lowered")" = 1 ] || fail "$what: the log has no lowering: $(cat "$bbs/logs/host.log" 2>/dev/null)"
    grep -q "You Have To Upload" "$scratch/call.bin.door" || fail "$what: the caller never saw the box"
}

for door in XS XT; do
    call "$door"
    expect_lowered "$door, Enter"
    [ "$(log_count "$bbs" "$hung_up")" = 0 ] || fail "$door, Enter: a hang-up is logged"
    [ "$(log_count "$bbs" "$idled")" = 0 ] || fail "$door, Enter: an idle time-out is logged"

    call "$door" --hangup
    expect_lowered "$door, hang-up"
    [ "$(log_count "$bbs" "$hung_up")" = 1 ] || fail "$door, hang-up: no hang-up logged: $(cat "$scratch/door.err")"
done

# The hang-up ENiGMA loses: the socket door still hears its caller's line end; the stdio door is
# left to its idle time-out, and says so.
another_caller_disconnects &
call XS --hold 4 --hangup
wait
expect_lowered "XS, a lost hang-up"
[ "$(log_count "$bbs" "$hung_up")" = 1 ] || fail "XS, a lost hang-up: no hang-up logged: $(cat "$scratch/door.err")"

another_caller_disconnects &
call XT --hold 4 --hangup
wait
expect_lowered "XT, a lost hang-up"
[ "$(log_count "$bbs" "$idled")" = 1 ] || fail "XT, a lost hang-up: the idle time-out is not logged: $(cat "$scratch/door.err")"
grep -q "the wait for Enter ended at the idle time-out (8 s)" "$scratch/door.err" ||
    fail "XT, a lost hang-up: the summary does not say the wait ended at the idle time-out"

[ "$failures" -eq 0 ] || { echo "the last call's caller said:"; cat "$scratch/call.err"; }
finish "the socket and stdio doors under ENiGMA 1/2"
