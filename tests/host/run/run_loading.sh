#!/usr/bin/env bash
# run_loading.sh TOLVANE: what a run whose screen shows code page 437's box
# drawing loads and unloads. It loads no character-set converter of the C
# library (gconv), as the host holds that code page itself, and it leaves its
# module for the process's exit to unmap rather than unloading it first.
set -euo pipefail
tolvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tolvane" init "$work/bbs" >/dev/null
output=$(LD_DEBUG=libs,files "$tolvane" run "$work/bbs" --user "Sam Sample" --no-pause 2>&1 </dev/null)
grep -q 'ran TOLVANE for Sam Sample' <<<"$output" || { echo "the run failed:"; echo "$output"; exit 1; }
grep -q '═' <<<"$output" || { echo "the run's screen shows no box drawing"; exit 1; }
grep -q 'calling init: .*/tolvane\.so' <<<"$output" || { echo "the run loaded no module"; exit 1; }
status=0
if grep -E 'gconv|IBM437' <<<"$output"; then echo "the run loaded a converter"; status=1; fi
if grep -E 'tolvane\.so.*destroying link map' <<<"$output"; then echo "the run unloaded its module"; status=1; fi
((status == 0)) && echo "no converter loaded, the module left for the exit"
exit $status
