#!/bin/sh
# Fuzzes one input of the plug-in with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a separate clang build tree.
#
#   fuzz/run-fuzzer.sh TARGET [seconds] [extra libFuzzer options...]
#
# TARGET is one of: state, page_message, scale_id, settings_json, shared_record, json_guard.
# Seconds default to 600. New interesting inputs go to build-fuzz/corpus/TARGET (the seeds
# in fuzz/corpus/TARGET are read, never written); crashes go to build-fuzz/findings/TARGET.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${OVERDECK_FUZZ_BUILD_DIR:-$root/build-fuzz}

if [ $# -lt 1 ] || [ ! -d "$here/corpus/$1" ]; then
  echo "usage: $0 TARGET [seconds] [libFuzzer options...]; TARGET: $(ls "$here/corpus" | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
shift
seconds=${1:-600}
[ $# -gt 0 ] && shift

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

# Building runs JUCE's own helpers, which leak on exit by design.
export ASAN_OPTIONS=detect_leaks=0

# Several targets may be started at once; they share one build tree and take turns in it.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DOVERDECK_BUILD_TESTS=ON >/dev/null
nice cmake --build "$build" -j2 --target "overdeck_${target}_fuzzer"
flock -u 9
exec 9>&-

mkdir -p "$build/corpus/$target" "$build/findings/$target" "$build/fuzz-home"

# A home without a Desktop folder: the fuzzed code writes no trace file.
export HOME="$build/fuzz-home"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

exec "$build/fuzz/overdeck_${target}_fuzzer" \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$build/findings/$target/" -print_final_stats=1 \
  "$@" "$build/corpus/$target" "$here/corpus/$target"
