#!/usr/bin/env bash
# The build tree serves a host before anything is installed: pkg-config,
# pointed at the build directory, takes tolvane-uninstalled.pc, whose flags
# build a C host on the source tree's header and whose module is the one
# just built, and the host runs the example caller on it.
#   uninstalled_tree.sh BUILD_DIR SOURCE_DIR C_COMPILER TOLVANE "EXTRA_C_FLAGS"
set -euo pipefail
build=$1 source=$2 cc=$3 tolvane=$4 extra_flags=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

[[ -f "$build/tolvane-uninstalled.pc" ]] || fail "no tolvane-uninstalled.pc in $build"
export PKG_CONFIG_PATH=$build
unset PKG_CONFIG_DISABLE_UNINSTALLED
pkg-config --uninstalled tolvane || fail "pkg-config does not take $build/tolvane-uninstalled.pc for tolvane"
module=$(pkg-config --variable=module tolvane)
[[ -f "$module" ]] || fail "tolvane-uninstalled.pc names the module $module, which is missing"
[[ "$(realpath "$(pkg-config --variable=includedir tolvane)")" == "$(realpath "$source/include")" ]] ||
  fail "tolvane-uninstalled.pc names another header folder: $(pkg-config --variable=includedir tolvane)"

# shellcheck disable=SC2086  # the flags are lists of words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $extra_flags $(pkg-config --cflags tolvane) \
  "$source/examples/c_host/minimal_host.c" -o "$work/minimal_host" -ldl

"$tolvane" init "$work/bbs" >/dev/null
mkdir "$work/flat"
cp "$work/bbs/pex/TOLVANE.INI" "$work/bbs/system/ratio.up" "$work/bbs/system/ratio.dwn" "$work/flat/"
"$work/minimal_host" "$module" "$work/flat" </dev/null >/dev/null 2>"$work/c_host.err" ||
  fail "the C host failed on the built module: $(cat "$work/c_host.err")"
grep -q "Degraded to sec.level 19" "$work/c_host.err" || fail "the C host's caller was not lowered"
