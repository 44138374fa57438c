#!/usr/bin/env bash
# An installed tree serves a host: the header builds a C host through
# pkg-config, the module lies where tolvane.pc says, and the installed
# `tolvane` finds the module beside it. The tree is moved after installing,
# so nothing in it may depend on the prefix it was installed to.
#   installed_tree.sh BUILD_DIR SOURCE_DIR C_COMPILER "EXTRA_C_FLAGS"
set -euo pipefail
build=$1 source=$2 cc=$3 extra_flags=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/tree"
tree=$work/tree

[[ -f "$tree/include/tolvane/tolvane.h" ]] || fail "no header in the tree"
[[ -x "$tree/bin/tolvane" ]] || fail "no tolvane program in the tree"
pc=$(find "$tree" -name tolvane.pc)
[[ -n "$pc" ]] || fail "no tolvane.pc in the tree"
export PKG_CONFIG_PATH=$(dirname "$pc")

module=$(pkg-config --variable=module tolvane)
[[ -f "$module" ]] || fail "tolvane.pc names the module $module, which is missing"
[[ "$(realpath "$module")" == "$tree"/* ]] || fail "the module $module lies outside the tree"

# shellcheck disable=SC2086  # the flags are lists of words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $extra_flags $(pkg-config --cflags tolvane) \
  "$source/examples/c_host/minimal_host.c" -o "$work/minimal_host" -ldl

"$tree/bin/tolvane" init "$work/bbs" >/dev/null
mkdir "$work/flat"
cp "$work/bbs/pex/TOLVANE.INI" "$work/bbs/system/ratio.up" "$work/bbs/system/ratio.dwn" "$work/flat/"

"$work/minimal_host" "$module" "$work/flat" </dev/null >"$work/c_host.screen" 2>"$work/c_host.err" ||
  fail "the C host failed on the installed module: $(cat "$work/c_host.err")"
"$tree/bin/tolvane" run "$work/bbs" --user "Sam Sample" --screen raw --no-pause \
  </dev/null >"$work/tolvane.screen" 2>"$work/tolvane.err" ||
  fail "the installed tolvane failed: $(cat "$work/tolvane.err")"

grep -q "Degraded to sec.level 19" "$work/c_host.err" || fail "the C host's caller was not lowered"
cmp "$work/tolvane.screen" "$work/c_host.screen" || fail "the installed hosts' screens differ"
