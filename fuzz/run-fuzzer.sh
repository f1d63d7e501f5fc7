#!/bin/sh
# Fuzzes the plug-in state restore with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a separate clang build tree.
#
#   fuzz/run-fuzzer.sh [seconds] [extra libFuzzer options...]
#
# Seconds default to 600. New interesting inputs go to build-fuzz/corpus (the seeds in
# fuzz/corpus are read, never written); crashes go to build-fuzz/findings.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${OVERDECK_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-600}
[ $# -gt 0 ] && shift

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

# Building runs JUCE's own helpers, which leak on exit by design.
export ASAN_OPTIONS=detect_leaks=0

cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DOVERDECK_BUILD_TESTS=ON
nice cmake --build "$build" -j2 --target overdeck_state_fuzzer

mkdir -p "$build/corpus" "$build/findings" "$build/fuzz-home/Desktop"

export HOME="$build/fuzz-home"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

exec "$build/fuzz/overdeck_state_fuzzer" \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" \
  "$@" "$build/corpus" "$here/corpus"
