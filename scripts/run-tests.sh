#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole test suite three times:
#   1. a Release build: every test (unit, real hosts, web view, editor end to end, web
#      app, fuzz corpus replay, thread stress, LV2 metadata, the Debian package);
#   2. the same suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the same suite under ThreadSanitizer, with the thread stress running 60 seconds.
# The sanitizer runs leave out the Ardour scenarios and the jalv.gtk3 editor test (neither
# host can load an instrumented plug-in into its own, uninstrumented process), the web app
# suite (no native code) and the package checks (they check files, not code), and build
# only the test programs (target overdeck_test_programs: no benchmarks, no Standalone app).
# ThreadSanitizer also leaves out the allocation trap, which replaces malloc itself.
# Tests run two at a time; tests that share the machine-wide shared record or an X
# display hold a ctest RESOURCE_LOCK. Extra arguments go to every ctest call, e.g. -R Stress.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --with-tests

jobs=$(nproc)
ctest_args=(--output-on-failure --timeout 900 -j"${CTEST_JOBS:-2}" "$@")

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DOVERDECK_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j"$jobs"
ctest --test-dir "$BUILD_DIR" "${ctest_args[@]}"

# Any sanitizer report fails the test that caused it.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The sanitizer trees compile with -O1 -g1: line tables for the reports' stack traces, at
# about half the object size and compile time of -O2 -g (JUCE's modules dominate a cold
# run, and on a new machine ccache is cold).
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$ASAN_BUILD_DIR" "${sanitizer_flags[@]}" -DOVERDECK_SANITIZE=ON \
  -DOVERDECK_BUILD_TESTS=ON -DOVERDECK_STRESS_SECONDS=20
cmake --build "$ASAN_BUILD_DIR" -j"$jobs" --target overdeck_test_programs
ctest --test-dir "$ASAN_BUILD_DIR" "${ctest_args[@]}" -LE "ardour|webapp|package|gui_host"

TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$TSAN_BUILD_DIR" "${sanitizer_flags[@]}" -DOVERDECK_SANITIZE_THREAD=ON \
  -DOVERDECK_BUILD_TESTS=ON -DOVERDECK_STRESS_SECONDS=60
cmake --build "$TSAN_BUILD_DIR" -j"$jobs" --target overdeck_test_programs
ctest --test-dir "$TSAN_BUILD_DIR" "${ctest_args[@]}" -LE "ardour|webapp|realtime|package|gui_host"
