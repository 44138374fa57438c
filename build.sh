#!/usr/bin/env bash
# One entry for people and CI:
#   ./build.sh demo   install what is missing of what building and running
#                     the program need, build the program and the module
#                     alone, say where the program is, run `tolvane demo`
#   ./build.sh test   install what is missing, the test tools too, build and
#                     run every test in five trees: plain; GCC Release (-O3);
#                     Clang; AddressSanitizer + UndefinedBehaviorSanitizer; and
#                     ThreadSanitizer (the plug-in tests only); then fuzz as
#                     ./build.sh fuzz does. The tests of the PostgreSQL user
#                     base run against a throwaway server started for them
#   ./build.sh fuzz   install what is missing, build the fuzz targets with
#                     clang and run each for TOLVANE_FUZZ_SECONDS (30)
#   ./build.sh build  install what is missing and build
#   ./build.sh package  install what is missing and build the Debian packages
#                     tolvane and tolvane-dev into build-package/, checked by
#                     lintian
# Warnings are errors in every tree built here. TOLVANE_JOBS sets the number
# of parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")"

# What each job installs where it is missing: the demo only what building the
# program and running it need; the others what their trees and tools need
# besides.
demo_packages=(g++ gcc cmake make pkg-config libsqlite3-dev libcli11-dev nlohmann-json3-dev libfmt-dev
               libunistring-dev libansilove-dev libpq-dev libcpp-httplib-dev)
demo_packages+=(sqlite3)  # init's "Next:" line and the guide use it
build_packages=(libgtest-dev libgmock-dev libbenchmark-dev libpng-dev help2man)  # the tests, the benchmarks, the man pages
fuzz_packages=(libgtest-dev clang-14 libclang-rt-14-dev)
packaging_packages=(help2man build-essential debhelper dpkg-dev fakeroot lintian)
test_tool_packages=(clang time man-db postgresql-15)
test_tool_packages+=(chromium curl)  # tolvane serve's test in a headless browser, its benchmark
test_tool_packages+=(python3 python3-pyte inetutils-telnet)  # the door-line tests: a BBS stand-in, a telnet caller and its screen
test_tool_packages+=(pgbouncer)  # a run through the pooler the guide names for many nodes
test_tool_packages+=(debootstrap systemd)  # the test that installs the packages, systemd-analyze for the unit

install_missing_packages() {  # install_missing_packages PACKAGE...
  local missing=() p
  local -A named=()  # a package in two jobs' lists is asked for once
  for p in "$@"; do
    [[ -z ${named[$p]:-} ]] || continue
    named[$p]=1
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

# The count of every test run here, over the trees, the package test and the
# fuzz targets, for the summary at the end of ./build.sh test.
tests_passed=0 tests_failed=0 tests_skipped=0

# A failed test does not stop the other trees: every tree's result is in the
# summary, and the summary's failures make the exit status.
run_tests() {  # run_tests DIR [ctest options...]
  local dir=$1; shift
  local junit=$PWD/$dir/ctest-results.xml
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit "$junit" "$@" || true
  count_results "$junit" "$dir"
}

count_results() {  # count_results JUNIT_FILE TREE
  local counts total failed skipped
  counts=$(tr '\n\t' '  ' 2>/dev/null <"$1" | grep -m1 -o '<testsuite [^>]*>') || {
    echo "build.sh: no results from the tests of $2" >&2
    tests_failed=$((tests_failed + 1))
    return 0
  }
  total=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$counts")
  failed=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$counts")
  skipped=$(sed -n 's/.* skipped="\([0-9]*\)".*/\1/p' <<<"$counts")
  tests_passed=$((tests_passed + total - failed - skipped))
  tests_failed=$((tests_failed + failed))
  tests_skipped=$((tests_skipped + skipped))
}

print_summary() {
  ((tests_skipped == 0)) || echo "build.sh: $tests_skipped tests skipped (see above)"
  echo "$tests_passed passed, $tests_failed failed"
  ((tests_failed == 0))
}

# The whole tree, in the folder where the demo may have built the program
# alone.
build_everything() {
  build_tree build -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_BUILD_BENCHMARKS=ON
}

test_plain() {
  build_everything
  run_tests build -LE package
}

# What a packager builds: GCC at -O3, where GCC 12 warns of things that
# the default build does not see.
test_release() {
  build_tree build-release -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_BENCHMARKS=OFF
  run_tests build-release -LE package
}

test_clang() {
  CC=clang CXX=clang++ build_tree build-clang -DTOLVANE_BUILD_BENCHMARKS=OFF
  run_tests build-clang -LE package
}

test_sanitize() {
  build_tree build-sanitize -DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_BENCHMARKS=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-sanitize -LE package
}

# One process serving many nodes on threads: the module and the plug-in
# tests alone, under ThreadSanitizer.
test_threads() {
  cmake -S . -B build-tsan -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DTOLVANE_SANITIZE_THREAD=ON \
    -DTOLVANE_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target tolvane_plugin_tests
  TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan -L plugin-module -LE package
}

# The packages built, installed in a fresh Debian and purged: a test of its
# own, for its cost (minutes, most of them the first debootstrap; the fresh
# system is kept in build/package-check for the next run).
test_packages() {
  local started=$SECONDS
  TOLVANE_PACKAGE_TEST=1 run_tests build -L package
  echo "build.sh: the package test took $((SECONDS - started)) s"
}

# Only what the demo needs: the program and the module it loads. A new tree
# leaves out the tests and the benchmarks, whose libraries the demo does not
# install; a tree made before keeps what it builds.
build_program() {
  local options=()
  [[ -f build/CMakeCache.txt ]] || options=(-DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCHMARKS=OFF)
  cmake -S . -B build -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${options[@]}" >/dev/null
  cmake --build build -j "$jobs" --target tolvane
  echo "build.sh: the program is $PWD/build/bin/tolvane" >&2
}

# The libFuzzer targets of fuzz/, each run this many seconds, all at once.
fuzz_seconds=${TOLVANE_FUZZ_SECONDS:-30}
fuzz_targets=(settings module_run screen plugin_run csv drop_files telnet_keys serve_query)

# Builds the fuzz targets with clang (ASan + UBSan) and runs each from a copy
# of its seed corpus in fuzz/corpus, so the repository's seeds stay as they
# are. A finding (a crash, a failed property, a leak, a hang) fails the run;
# otherwise each target's executions and coverage are printed.
run_fuzzers() {
  CC=clang-14 CXX=clang++-14 build_tree build-fuzz -DTOLVANE_FUZZ=ON -DTOLVANE_BUILD_TESTS=OFF \
    -DTOLVANE_BUILD_BENCHMARKS=OFF
  local work=build-fuzz/runs failed=0 pids=() i t
  rm -rf "$work"
  for t in "${fuzz_targets[@]}"; do
    mkdir -p "$work/$t/corpus" "$work/$t/findings"
    cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
    "build-fuzz/bin/${t}_fuzz" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/$t/findings/" "$work/$t/corpus" >"$work/$t/log" 2>&1 &
    pids+=($!)
  done
  for i in "${!fuzz_targets[@]}"; do
    t=${fuzz_targets[$i]}
    if wait "${pids[$i]}"; then
      echo "fuzz $t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t/log" | tail -1)"
      tests_passed=$((tests_passed + 1))
    else
      tests_failed=$((tests_failed + 1))
      echo "fuzz $t: a finding; the log and the input are in $work/$t/" >&2
      tail -n 40 "$work/$t/log" >&2
      failed=1
    fi
  done
  return "$failed"
}

say_loudly() {
  echo "build.sh: ************************************************************" >&2
  echo "build.sh: $*" >&2
  echo "build.sh: ************************************************************" >&2
}

# The tests of the PostgreSQL user base find the server through
# TOLVANE_TEST_POSTGRES. Without one they are skipped, loudly, except in CI,
# where a server that does not start fails the build.
start_test_server() {
  pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-pg-XXXXXX")
  trap 'tests/postgres/throwaway_server.sh stop "$pg_dir"' EXIT
  local connection
  if connection=$(tests/postgres/throwaway_server.sh start "$pg_dir"); then
    export TOLVANE_TEST_POSTGRES=$connection
    return 0
  fi
  if [[ ${CI:-} == true ]]; then
    say_loudly "the PostgreSQL test server did not start; CI must run those tests"
    exit 1
  fi
  unset TOLVANE_TEST_POSTGRES
  say_loudly "the PostgreSQL test server did not start: the PostgreSQL tests are SKIPPED"
}

case "${1:-}" in
  demo)
    install_missing_packages "${demo_packages[@]}"
    build_program
    shift
    ./build/bin/tolvane demo "$@"
    ;;
  test)
    install_missing_packages "${demo_packages[@]}" "${build_packages[@]}" "${fuzz_packages[@]}" \
      "${packaging_packages[@]}" "${test_tool_packages[@]}"
    start_test_server
    test_plain
    test_release
    test_clang
    test_sanitize
    test_threads
    test_packages
    [[ -n ${TOLVANE_TEST_POSTGRES:-} ]] || say_loudly "the PostgreSQL tests were SKIPPED: no test server"
    run_fuzzers || true
    print_summary
    ;;
  fuzz)
    install_missing_packages "${demo_packages[@]}" "${fuzz_packages[@]}"
    run_fuzzers
    ;;
  build)
    install_missing_packages "${demo_packages[@]}" "${build_packages[@]}"
    build_everything
    ;;
  package)
    install_missing_packages "${demo_packages[@]}" "${packaging_packages[@]}"
    debian/make_packages.sh build-package
    ;;
  *)
    echo "usage: ./build.sh demo|test|fuzz|build|package" >&2
    exit 2
    ;;
esac
