#!/usr/bin/env bash
# The guide's policy preview (docs/guide/audit.md), its `$ ` lines as written
# on a sample directory standing for DIR: the listing of changes beside
# today's outcome, the proposal's count, and the CSV report of the proposal.
#   audit_guide.sh TOLVANE GUIDE
set -euo pipefail
source "$(dirname "$0")/../../docs/guide_blocks.sh"
tolvane=$(realpath "$1") guide=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
"$tolvane" init "$work/board" >/dev/null

guide_blocks "$guide" "$work/blocks"
ran=0
for block in "$work"/blocks/*; do
  while IFS= read -r line; do
    [[ $line == '$ '* ]] || continue
    line=${line#'$ '}
    line=${line//DIR/'"$work/board"'}
    (cd "$work" && tolvane() { "$tolvane" "$@"; } && eval "$line") </dev/null >>"$work/out" 2>&1 ||
      fail "the guide's line failed: $line: $(cat "$work/out")"
    ran=$((ran + 1))
  done <"$block"
done
(( ran == 4 )) || fail "$guide: $ran lines of the preview, not 4"

# SECURITY1 = 25 takes tier 1 from the sample's Sam (lowered today) and Ann
# (raised today); the other tiers' lowerings stand.
grep -q 'summary: the proposal changes the outcome of 2 callers' "$work/out" || fail "no count of changes: $(cat "$work/out")"
grep -q '^Ben Files .*lowered to 29.*lowered to 29' "$work/out" || fail "no change listed beside today's: $(cat "$work/out")"
if grep -q '^Sam Sample' "$work/out"; then fail "a caller the proposal keeps is listed among the changes"; fi
grep -q '^Sam Sample,20,.*,keep,.*,lower,19,17,,1' "$work/preview.csv" || fail "the report shows no changed outcome: $(cat "$work/preview.csv")"
