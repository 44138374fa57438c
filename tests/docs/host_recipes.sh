#!/usr/bin/env bash
# The recipe pages of docs/hosts give, as the entry to copy, what `tolvane door-setup KIND DIR
# --host-path PATH` prints for the page's own paths: the page, the program and the tests against
# the real packages (which run the page's entry) say one thing.
#
#   host_recipes.sh TOLVANE SOURCE_DIR
set -euo pipefail
program=$1
source=$2
. "$source/tests/host/door/real_host.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$program" init --empty "$tmp/tolvane" > /dev/null

# KIND, the page's folder of the package, the page's block that door-setup prints.
for row in "enigma /srv/enigma 1" "synchronet /sbbs 1" "wwiv /srv/wwiv 1"; do
    read -r kind folder block <<< "$row"
    mkdir -p "$tmp/$kind"
    # The entry is the paragraph after door-setup's first line.
    "$program" door-setup "$kind" "$tmp/tolvane" --host-path "$tmp/$kind" --program /usr/bin/tolvane |
        awk 'NF == 0 {if (++blank == 2) exit; next} blank == 1' |
        sed -e "s#$tmp/tolvane#/srv/tolvane#g" -e "s#$tmp/$kind#$folder#g" > "$tmp/$kind.printed"
    recipe_entry "$source/docs/hosts/$kind.md" "$block" > "$tmp/$kind.page"
    [ -s "$tmp/$kind.printed" ] || fail "door-setup $kind printed no entry"
    diff -u "$tmp/$kind.printed" "$tmp/$kind.page" ||
        fail "docs/hosts/$kind.md's entry is not the one door-setup prints (above: - door-setup, + the page)"
done
finish "the recipe pages' entries are door-setup's"
