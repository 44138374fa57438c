# What the tests of the door under a real BBS host share; sourced by wwiv_door.sh, sbbs_door.sh,
# enigma_door.sh and real_{wwiv,synchronet,enigma}_host.sh. Each names the host's work folder (as
# the host tools' start script builds and sets it up) in an environment variable, and
# TOLVANE_TEST_HOST_TOOLS the folder of those tools; without them the test prints a banner and
# exits 77, which ctest counts as skipped.

failures=0
# The python3 of the system, where python3-pyte is installed.
python=${TOLVANE_TEST_PYTHON:-/usr/bin/python3}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# skip_unless_given WORK TOOL VARIABLE: the banner and exit 77 unless the work folder (named by
# VARIABLE) and the tool are there.
skip_unless_given() {
    local work=$1 tool=$2 variable=$3
    if [ -z "$work" ] || [ ! -d "$work" ] || [ -z "${TOLVANE_TEST_HOST_TOOLS:-}" ] ||
        [ ! -x "$TOLVANE_TEST_HOST_TOOLS/$tool" ]; then
        echo "skipped: set $variable to the host's built work folder and TOLVANE_TEST_HOST_TOOLS to the folder of" \
             "$tool and its caller, to run the door under the real host"
        exit 77
    fi
}

# run_in_own_network SCRIPT ARGS...: the hosts listen on every interface (WWIV has no listen
# address, ENiGMA's server for a socket door takes any): the whole test runs in a network
# namespace of its own, whose one interface is its loopback, and everything it starts ends with it.
run_in_own_network() {
    if [ -n "${TOLVANE_IN_OWN_NETWORK:-}" ]; then
        ip link set lo up
        return 0
    fi
    if ! unshare --net true 2>/dev/null; then
        echo "skipped: this test runs its host in a network namespace of its own (unshare --net), which is refused here"
        exit 77
    fi
    exec unshare --net env TOLVANE_IN_OWN_NETWORK=1 bash "$@"
}

# make_paths_own WORK OLD FILES...: a copied work folder still names the folder it was copied from.
make_paths_own() {
    local work=$1 old=$2
    shift 2
    [ "$old" = "$work" ] && return 0
    for file in "$@"; do
        [ -f "$file" ] && sed -i "s#$old/#$work/#g" "$file"
    done
    return 0
}

# tolvane_directory PROGRAM DIR NAME: TOLVANE's own directory with the caller's stored row, 30
# downloads on one upload, so that the host's level 30 is lowered to 29.
tolvane_directory() {
    local program=$1 dir=$2 name=$3
    "$program" init "$dir" >/dev/null
    printf 'name,security_level,num_downloads,kb_downloaded,num_uploads,kb_uploaded,minutes_left\n%s,30,30,1500,1,200,60\n' \
        "$name" > "$dir.callers.csv"
    "$program" import "$dir" "$dir.callers.csv" >/dev/null
}

log_count() { grep -c -F -- "$2" "$1/logs/host.log" 2>/dev/null || true; }
stored_level() { sqlite3 "$1/bbs.db" "SELECT security_level FROM users WHERE name = '$2'"; }

# wait_for_door_end DIR: a caller who hangs up is gone before the door has saved.
wait_for_door_end() {
    for _ in $(seq 1 300); do pgrep -f -- "door $1 " >/dev/null || return 0; sleep 0.1; done
}

finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures checks failed"
        exit 1
    fi
    echo "passed: $*"
}

# recipe_entry PAGE [N]: the entry that a host's page in docs/hosts gives to copy (the Nth fenced
# block, default the first, under its heading "The entry to copy"), so that a test runs what the
# page says.
recipe_entry() {
    awk -v want="${2:-1}" '/^## / {on = ($0 ~ /^## The entry to copy/); next}
         on && /^```/ {if (inside) {inside = 0; if (block == want) exit} else {inside = 1; block++}; next}
         inside && block == want' "$1"
}

# door_program SHIM PROGRAM SEEN: writes SHIM, the program as a host's entry runs it. Each door it
# starts keeps the drop files it is given in a folder of its own, SEEN/<stamp>-<pid>/before-NAME
# (the host deletes or rewrites them), and its arguments; runs SEEN/snapshot DOORFOLDER before the
# door and, once the door has ended, SEEN/snapshot-after DOORFOLDER, where they exist; while the
# folder SEEN/together exists, waits (at most a minute) until as many doors as its file `count`
# says have started, sending the caller a CR now and then so that the caller's script does not take
# the silence for the door's screen; then is PROGRAM. The files `started` and `ended` of the door's
# folder hold the times the program started and ended.
door_program() {
    local shim=$1 program=$2 seen=$3
    mkdir -p "$seen"
    cat > "$shim" <<SH
#!/bin/sh
seen=$seen
door=\$seen/\$(date +%Y%m%d-%H%M%S.%N)-\$\$
mkdir -p "\$door"
printf '%s\n' "\$@" > "\$door/argv"
for a in "\$@"; do [ -f "\$a" ] && cp -p "\$a" "\$door/before-\$(basename "\$a")"; done
if [ -d "\$seen/together" ]; then
    : > "\$seen/together/\$\$"
    for _ in \$(seq 1 600); do
        [ "\$(ls "\$seen/together" | grep -c -v count)" -ge "\$(cat "\$seen/together/count")" ] && break
        printf '\\r'
        sleep 0.1
    done
fi
[ -x "\$seen/snapshot" ] && "\$seen/snapshot" "\$door"
date +%s.%N > "\$door/started"
setsid sh -c 'tail --pid=\$1 -s 0.05 -f /dev/null; date +%s.%N > "\$3/end"; [ -x "\$2/snapshot-after" ] && "\$2/snapshot-after" "\$3"; mv "\$3/end" "\$3/ended"' \\
    watcher \$\$ "\$seen" "\$door" < /dev/null > /dev/null 2>&1 &
exec "$program" "\$@"
SH
    chmod +x "$shim"
}

# wait_for_file FILE: a door's mark (at most two minutes).
wait_for_file() {
    for _ in $(seq 1 1200); do [ -e "$1" ] && return 0; sleep 0.1; done
    return 1
}

# doors_overlap DOOR DOOR: the two doors (folders of door_program's) ran at the same time.
doors_overlap() {
    python3 -c 'import sys; a, b = [[float(open(d + "/" + f).read()) for f in ("started", "ended")] for d in sys.argv[1:]]
sys.exit(0 if max(a[0], b[0]) < min(a[1], b[1]) else 1)' "$1" "$2"
}

# What the doors of a test left: `seen`, door_program's SEEN; `tmp/tv`, TOLVANE's directory; the
# program under test in `TOLVANE`. The last door's folder, the log's lines about a caller (the
# last 20, or $2), the history's rows, and how many are a lowering or a raise of user $1.
last_door() { ls -d "$seen"/2*/ | sort | tail -1; }
summary() { grep -F "$1" "$tmp/tv/logs/host.log" | tail -n "${2:-20}"; }
changes() { "$TOLVANE" history "$tmp/tv" --format csv | tail -n +2; }
changes_of() { changes | grep -c ",$1,30,29,\|,$1,29,30," || true; }
