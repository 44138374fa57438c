#!/usr/bin/env bash
# Builds the Debian packages tolvane and tolvane-dev from this tree, as it is
# on disk, into OUT (a copy of the tree is built in OUT/source), and checks
# them with lintian, which may warn but must find no error.
#   debian/make_packages.sh OUT
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
version=$(sed -n '1s/^tolvane (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[[ -n $version ]] || { echo "make_packages.sh: no version in debian/changelog" >&2; exit 1; }

work=$out/source/tolvane-${version%-*}
rm -rf "$out/source" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$work"
# The tree without its build trees and its history.
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$work" -xf -

(cd "$work" && DEB_BUILD_OPTIONS="parallel=${TOLVANE_JOBS:-$(nproc)}" dpkg-buildpackage -b -uc -us) \
  >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log" >&2; echo "make_packages.sh: the build failed; its log is $out/build.log" >&2; exit 1; }
mv "$out"/source/*.deb "$out"/source/*.changes "$out"/source/*.buildinfo "$out/"

changes=$(ls "$out"/tolvane_*.changes)
lintian --fail-on error --display-info --tag-display-limit 0 "$changes" | tee "$out/lintian.log"
echo "make_packages.sh: $(cd "$out" && ls ./*.deb | tr '\n' ' ')in $out"
