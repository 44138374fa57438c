#!/usr/bin/env bash
# One entry for people and CI:
#   ./build.sh demo   install what is missing, build, run `tolvane demo`
#   ./build.sh test   install what is missing, build twice (plain, and with
#                     AddressSanitizer + UndefinedBehaviorSanitizer), run every test
#   ./build.sh build  install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ gcc cmake make pkg-config libsqlite3-dev libcli11-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev libansilove-dev libpng-dev)

install_missing_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  echo "build.sh: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

jobs=$(nproc 2>/dev/null || echo 2)

build_tree() {  # build_tree DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests DIR
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

case "${1:-}" in
  demo)
    install_missing_packages
    build_tree build
    shift
    ./build/bin/tolvane demo "$@"
    ;;
  test)
    install_missing_packages
    build_tree build
    run_tests build
    build_tree build-sanitize -DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_BENCHMARKS=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-sanitize
    ;;
  build)
    install_missing_packages
    build_tree build
    ;;
  *)
    echo "usage: ./build.sh demo|test|build" >&2
    exit 2
    ;;
esac
