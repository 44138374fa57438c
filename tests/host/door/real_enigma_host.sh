#!/usr/bin/env bash
# `tolvane door --host enigma` under a real ENiGMA 1/2, as enigma-host.sh sets it up and
# enigma-caller.py calls it, through the menu entry that docs/hosts/enigma.md gives to copy (its
# paths made the test's): the caller tester (user 2, group users, level 30 in ENiGMA, over the
# Kbyte ratio) is lowered 30 -> 29, which ENiGMA's db/user.sqlite3 keeps as the marker group
# tolvane-29 beside users; the next call, whose drop file says 30 again, does not lower again;
# given the uploads for both ratios, a third call raises him back and the marker goes. A caller
# who hangs up at the box gets the marker all the same, and two callers on two nodes at once
# (tester and tester2, made with ENiGMA's own user API) both get it, with nothing else of
# ENiGMA's user base changed during their doors.
#
#   real_enigma_host.sh TOLVANE
#
# TOLVANE_TEST_ENIGMA_WORK   a work folder of the host tools' enigma-host.sh, built (a copy of one
#                            of one's own: its board is changed; the paths of the folder it was
#                            copied from are made its own)
# TOLVANE_TEST_HOST_TOOLS    the folder of enigma-host.sh and enigma-caller.py
# Without both it prints a banner and exits 77 (skipped). ENiGMA's server for a socket door listens
# on every interface: the test runs in a network namespace of its own. ENiGMA is stopped at the
# end, whatever happens.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/real_host.sh"

program=$(readlink -f "${1:?usage: real_enigma_host.sh TOLVANE}")
TOLVANE=$program
work=${TOLVANE_TEST_ENIGMA_WORK:-}
skip_unless_given "$work" enigma-host.sh TOLVANE_TEST_ENIGMA_WORK
[ -f "$work/enigma/package.json" ] && [ -f "$work/enigma/db/user.sqlite3" ] ||
    { echo "skipped: $work holds no ENiGMA set up by enigma-host.sh"; exit 77; }
run_in_own_network "$0" "$@"
tools=$TOLVANE_TEST_HOST_TOOLS
work=$(cd "$work" && pwd)
export PATH="$work/node22/bin:$PATH"
fail() { echo "FAIL: $*" >&2; exit 1; }

menu_line=$(grep -m1 'menuFile:' "$work/enigma/config/config.hjson")
old=${menu_line#*menuFile: }
make_paths_own "$work" "${old%%/enigma/config/*}" "$work/enigma/config/config.hjson" "$work"/enigma/config/menus/*.hjson
"$tools/enigma-host.sh" --stop "$work" > /dev/null 2>&1 || true

tmp=$(mktemp -d "${TMPDIR:-/tmp}/real-enigma-XXXXXX")
# The board's other tests take the callers and menus as the host set them up: the callers are left
# without markers and the main menu as it was.
menu_file=$(sed -n 's/^ *menuFile: *//p' "$work/enigma/config/config.hjson" | head -1)
cp -p "$menu_file" "$tmp/main-menu.hjson"
cleanup() {
    "$tools/enigma-host.sh" --stop "$work" > /dev/null 2>&1 || true
    sqlite3 -cmd ".timeout 5000" "$work/enigma/db/user.sqlite3" "DELETE FROM user_group_member WHERE group_name LIKE 'tolvane-%'" || true
    cp -p "$tmp/main-menu.hjson" "$menu_file"
    rm -rf "$tmp"
}
trap cleanup EXIT

base=$work/enigma/db/user.sqlite3
sql() { sqlite3 -cmd ".timeout 5000" "$base" "$@"; }

# The second caller, made as enigma-host.sh makes its callers, with ENiGMA's user API (ENiGMA stopped).
(cd "$work/enigma" && node - <<'JS'
const path = require('path');
const r = m => require(path.resolve(m));
const async = r('node_modules/async');
const conf = r('core/config.js');
let db, User, UserProps;
async.series([
    cb => conf.Config.create(path.resolve('config/config.hjson'), { keepWsc: true, hotReload: false }, cb),
    cb => { db = r('core/database.js'); r('core/logger.js').init(); db.initializeDatabases(cb); },
    cb => { User = r('core/user.js'); UserProps = r('core/user_property.js'); cb(null); },
    cb => User.getUserIdAndName('tester2', err => {
        if (!err) return cb(null);
        const ts = d => db.getISOTimestampString(d);
        const u = new User();
        u.username = 'tester2';
        u.properties = {
            [UserProps.RealName]: 'Second Caller', [UserProps.Birthdate]: ts(new Date('1970-01-02T00:00:00Z')),
            [UserProps.Sex]: 'M', [UserProps.Location]: 'Loopback', [UserProps.Affiliations]: 'TOLVANE',
            [UserProps.EmailAddress]: 'tester2@example.invalid', [UserProps.WebAddress]: '',
            [UserProps.AccountCreated]: ts(), [UserProps.NewScanMinTimestamp]: ts(),
            [UserProps.MessageConfTag]: '', [UserProps.MessageAreaTag]: '',
            [UserProps.TermHeight]: 25, [UserProps.TermWidth]: 80, [UserProps.ThemeId]: conf.get().theme.default,
        };
        u.create({ password: 'tester-pw-2', sessionId: 'setup' }, cb);
    }),
], err => { if (err) { console.error(err); process.exit(1); } process.exit(0); });
JS
) > "$tmp/user.out" 2>&1 || { cat "$tmp/user.out" >&2; fail "ENiGMA did not make the second caller"; }
id_of() { sql "SELECT id FROM user WHERE user_name = '$1'"; }
tester=$(id_of tester)
tester2=$(id_of tester2)

# figures ID FILES_UP BYTES_UP FILES_DOWN BYTES_DOWN: the caller's totals as ENiGMA keeps them.
figures() {
    local id=$1
    sql "BEGIN IMMEDIATE;
         DELETE FROM user_property WHERE user_id = $id AND prop_name IN
             ('ul_total_count', 'ul_total_bytes', 'dl_total_count', 'dl_total_bytes');
         INSERT INTO user_property (user_id, prop_name, prop_value) VALUES
             ($id, 'ul_total_count', '$2'), ($id, 'ul_total_bytes', '$3'),
             ($id, 'dl_total_count', '$4'), ($id, 'dl_total_bytes', '$5');
         COMMIT;"
}
# Over the Kbyte ratio of level 30: 1 file and 100 Kbytes up, 10 files and 2000 Kbytes down.
over_ratio() { figures "$1" 1 102400 10 2048000; }
groups_of() { sql "SELECT group_name FROM user_group_member WHERE user_id = $1 ORDER BY group_name" | tr '\n' ' '; }
marked() { [ "$(sql "SELECT count(*) FROM user_group_member WHERE user_id = $1 AND group_name = 'tolvane-29'")" = 1 ]; }
sql "DELETE FROM user_group_member WHERE group_name LIKE 'tolvane-%'"
over_ratio "$tester"
over_ratio "$tester2"

"$program" init "$tmp/tv" > /dev/null
seen=$tmp/seen
door_program "$tmp/tolvane" "$program" "$seen"

# The page's two blocks: the door's menu in the main menu file, its command in mainMenu's submit.
page=$here/../../../docs/hosts/enigma.md
paths() { sed -e "s#/usr/bin/tolvane#$tmp/tolvane#g" -e "s#/srv/tolvane#$tmp/tv#g" -e "s#/srv/enigma#$work/enigma#g"; }
recipe_entry "$page" 1 | paths > "$tmp/menu.hjson"
recipe_entry "$page" 2 | paths > "$tmp/submit.hjson"
(cd "$work/enigma" && node - "$tmp/menu.hjson" "$tmp/submit.hjson" <<'JS'
const fs = require('fs');
const path = require('path');
const hjson = require(path.resolve('node_modules/hjson'));
const opts = { bracesSameLine: true, space: 4, quotes: 'min', emitRootBraces: true };
const entry = hjson.parse('{\n' + fs.readFileSync(process.argv[2], 'utf8') + '\n}');
const submit = hjson.parse(fs.readFileSync(process.argv[3], 'utf8'));
const cfg = hjson.rt.parse(fs.readFileSync('config/config.hjson', 'utf8'));
const menuPath = cfg.general.menuFile;
const menu = hjson.rt.parse(fs.readFileSync(menuPath, 'utf8'));
Object.assign(menu.menus, entry);
menu.menus.mainMenu.submit = [submit].concat(menu.menus.mainMenu.submit.filter(s => s.action !== submit.action));
fs.writeFileSync(menuPath, hjson.rt.stringify(menu, opts));
JS
) || fail "the page's entry did not go into ENiGMA's menu"
command=$(sed -n 's/.*command: "\([^"]*\)".*/\1/p' "$tmp/submit.hjson")

started=$("$tools/enigma-host.sh" "$work/enigma" standin "$work" 2> "$tmp/host.err") || { cat "$tmp/host.err" >&2; fail "ENiGMA did not start"; }
port=$(sed -n 's/^PORT=//p' <<< "$started")
[ -n "$port" ] || { cat "$tmp/host.err" >&2; fail "ENiGMA did not start"; }

# One call: $1 its name, then the caller's options. It returns once the door has ended.
call() {
    local name=$1
    shift
    local before
    before=$(ls "$seen" | grep -c '^2' || true)
    "$python" "$tools/enigma-caller.py" --port "$port" --door "$command" --out "$tmp/call-$name.bin" "$@" \
        > "$tmp/call-$name.txt" 2>&1 || { cat "$tmp/call-$name.txt" >&2; fail "call $name did not get through"; }
    [ "$(ls "$seen" | grep -c '^2' || true)" -gt "$before" ] || fail "call $name did not start the door: $(tail -5 "$tmp/call-$name.txt")"
    wait_for_file "$(last_door)/ended" || fail "the door of call $name did not end"
}

call 1
marked "$tester" || fail "tester's groups are $(groups_of "$tester")after the lowering: $(summary tester)"
[ "$(groups_of "$tester")" = "tolvane-29 users " ] || fail "tester's groups are $(groups_of "$tester")"
grep -q "You Have To Upload" "$tmp/call-1.bin.door" || fail "the caller never saw the box"
grep -q ",tester,30,29,.*\"ENiGMA db/user.sqlite3, user $tester\",yes," <<< "$(changes)" ||
    fail "the history does not hold the lowering as written in ENiGMA: $(changes)"

call 2
[ "$(sed -n 8p "$(last_door)/before-door32.sys" | tr -d '\r')" = 30 ] ||
    fail "ENiGMA's DOOR32.SYS of the next call does not say its own level 30"
[ "$(changes_of tester)" = 1 ] || fail "the next call changed the level again: $(changes)"
marked "$tester" || fail "the next call took the marker away: $(groups_of "$tester")"

figures "$tester" 20 2048000 10 2048000
call 3
! marked "$tester" || fail "the raise back did not clear the marker: $(groups_of "$tester")"
[ "$(groups_of "$tester")" = "users " ] || fail "tester's groups are $(groups_of "$tester")after the raise"
[ "$(changes_of tester)" = 2 ] || fail "the raise is not in the history: $(changes)"
echo "ENiGMA on port $port: lowered 30 -> 29 as tolvane-29, not lowered again at the next call, raised back"

over_ratio "$tester"
call hangup --hangup
marked "$tester" || fail "after a hang-up at the box tester's groups are $(groups_of "$tester"): $(summary tester)"
grep -q "hung up" <<< "$(summary tester)" || fail "the door did not hear the hang-up: $(summary tester)"
echo "ENiGMA: a caller who hung up at the box has the marker tolvane-29"

# Two nodes at once: each door waits for the other to start; ENiGMA's user base is dumped as each
# door starts and as it ends. The first door's wait is on ENiGMA's terminal, which the caller does
# not see: each caller reads the screen for 10 s before Enter, so that its Enter is not typed
# before the box; that the doors did run at once is checked after.
over_ratio "$tester"
sql "DELETE FROM user_group_member WHERE group_name = 'tolvane-29'"
cat > "$seen/snapshot" <<SH
#!/bin/sh
sqlite3 -readonly -cmd ".timeout 5000" "$base" .dump > "\$1/base.before"
SH
cat > "$seen/snapshot-after" <<SH
#!/bin/sh
sqlite3 -readonly -cmd ".timeout 5000" "$base" .dump > "\$1/base.after"
SH
chmod +x "$seen/snapshot" "$seen/snapshot-after"
mkdir "$seen/together"
echo 2 > "$seen/together/count"
call node-a --hold 10 &
first=$!
call node-b --hold 10 --user tester2 --password tester-pw-2 &
second=$!
wait "$first" || fail "the first of the two callers did not get through"
wait "$second" || fail "the second of the two callers did not get through"
rm -r "$seen/together"
doors_overlap $(ls -d "$seen"/2*/ | sort | tail -2) || fail "two nodes at once: the two doors did not run at the same time"
marked "$tester" && marked "$tester2" ||
    fail "two nodes at once: the groups are $(groups_of "$tester")and $(groups_of "$tester2")"
[ "$(changes_of tester)" = 4 ] && [ "$(changes_of tester2)" = 1 ] ||
    fail "two nodes at once: the history does not hold both lowerings: $(changes)"
# Within each door the one change to its caller's rows of ENiGMA's user base is the marker.
for door in $(ls -d "$seen"/2*/ | sort | tail -2); do
    user=$(sed -n 5p "$door/before-door32.sys" | tr -d '\r')
    diff "$door/base.before" "$door/base.after" | grep -e "^[<>] .*VALUES($user," -e "^[<>] .*,$user);" > "$door/base.diff" || true
    [ "$(cat "$door/base.diff")" = "> INSERT INTO user_group_member VALUES('tolvane-29',$user);" ] ||
        fail "two nodes at once: user $user's door changed more than its marker: $(cat "$door/base.diff")"
done
echo "ENiGMA: two callers on nodes $(sed -n 11p "$(ls -d "$seen"/2*/ | sort | tail -2 | head -1)before-door32.sys" | tr -d '\r')" \
     "and $(sed -n 11p "$(last_door)before-door32.sys" | tr -d '\r') at once, both marked, nothing else changed"
