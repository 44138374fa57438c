#!/usr/bin/env bash
# run_loads_no_converter.sh TOLVANE: a run whose screen shows code page 437's
# box drawing loads no character-set converter of the C library (gconv), as
# the host holds that code page itself.
set -euo pipefail
tolvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tolvane" init "$work/bbs" >/dev/null
output=$(LD_DEBUG=libs "$tolvane" run "$work/bbs" --user "Sam Sample" --no-pause 2>&1 </dev/null)
grep -q 'ran TOLVANE for Sam Sample' <<<"$output" || { echo "the run failed:"; echo "$output"; exit 1; }
grep -q '═' <<<"$output" || { echo "the run's screen shows no box drawing"; exit 1; }
if grep -E 'gconv|IBM437' <<<"$output"; then echo "the run loaded a converter"; exit 1; fi
echo "no converter loaded"
