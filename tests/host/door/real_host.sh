# What the tests of the door under a real BBS host share; sourced by wwiv_door.sh, sbbs_door.sh and
# enigma_door.sh. Each names the host's work folder (as the host tools' start script builds and
# sets it up) in an environment variable, and TOLVANE_TEST_HOST_TOOLS the folder of those tools;
# without them the test prints a banner and exits 77, which ctest counts as skipped.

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
