#!/usr/bin/env bash
# One entry for people and CI:
#   ./build.sh demo   install what is missing, build, run `tolvane demo`
#   ./build.sh test   install what is missing, build and run every test in five
#                     trees: plain; GCC Release (-O3); Clang; AddressSanitizer +
#                     UndefinedBehaviorSanitizer; and ThreadSanitizer (the
#                     plug-in tests only)
#   ./build.sh build  install what is missing and build
# Warnings are errors in every tree built here. TOLVANE_JOBS sets the number
# of parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ gcc clang cmake make pkg-config libsqlite3-dev sqlite3 libcli11-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev libansilove-dev libpng-dev time)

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

jobs=${TOLVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

build_tree() {  # build_tree DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests DIR [ctest options...]
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

test_plain() {
  build_tree build
  run_tests build
}

# What a packager builds: GCC at -O3, where GCC 12 warns of things that
# the default build does not see.
test_release() {
  build_tree build-release -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_BENCHMARKS=OFF
  run_tests build-release
}

test_clang() {
  CC=clang CXX=clang++ build_tree build-clang -DTOLVANE_BUILD_BENCHMARKS=OFF
  run_tests build-clang
}

test_sanitize() {
  build_tree build-sanitize -DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_BENCHMARKS=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-sanitize
}

# One process serving many nodes on threads: the module and the plug-in
# tests alone, under ThreadSanitizer.
test_threads() {
  cmake -S . -B build-tsan -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DTOLVANE_SANITIZE_THREAD=ON \
    -DTOLVANE_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target tolvane_plugin_tests
  TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan -L plugin-module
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
    test_plain
    test_release
    test_clang
    test_sanitize
    test_threads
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
