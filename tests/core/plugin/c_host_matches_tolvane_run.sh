#!/usr/bin/env bash
# The C host and `tolvane run --screen raw` show the example caller of a
# sample BBS the same bytes: the C header carries everything the bundled
# host gives the module.
#   c_host_matches_tolvane_run.sh TOLVANE MINIMAL_HOST MODULE
set -euo pipefail
tolvane=$1 minimal_host=$2 module=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tolvane" init "$work/bbs" >/dev/null
# The C host keeps TOLVANE.INI, the templates and its notes in one folder.
mkdir "$work/flat"
cp "$work/bbs/pex/TOLVANE.INI" "$work/bbs/system/ratio.up" "$work/bbs/system/ratio.dwn" "$work/flat/"

"$tolvane" run "$work/bbs" --user "Sam Sample" --screen raw --no-pause \
  </dev/null >"$work/tolvane.screen" 2>"$work/tolvane.err"
"$minimal_host" "$module" "$work/flat" </dev/null >"$work/c_host.screen" 2>"$work/c_host.err"

fail() { echo "$*" >&2; exit 1; }
grep -q "Degraded to sec.level 19" "$work/c_host.err" ||
  fail "the C host's caller was not lowered: $(cat "$work/c_host.err")"
grep -q "Download Ratio" "$work/tolvane.screen" || fail "tolvane run showed no statistics box"
cmp "$work/tolvane.screen" "$work/c_host.screen" ||
  fail "the screens differ ($(wc -c <"$work/tolvane.screen") and $(wc -c <"$work/c_host.screen") bytes)"

# An empty DIR names no folder; taken as "/" it would put the notes there.
# The module named does not exist, so that a host that takes the DIR fails
# to load it (status 1) rather than write anything.
status=0
"$minimal_host" "$work/no-such-module.so" "" </dev/null >/dev/null 2>&1 || status=$?
[[ $status == 2 ]] || fail "the C host ran with an empty DIR (status $status)"
