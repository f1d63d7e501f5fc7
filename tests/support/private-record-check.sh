#!/usr/bin/env bash
# The suite's tests and the machine's shared scale record do not meet: with a decoy record
# under the product's name in the machine's /dev/shm, a test run as ctest runs it
# (through private-shm.sh) sees a record of its own and leaves the decoy as it was, and the
# reader it starts finds no decoy. Run without private-shm.sh, the same test notices the
# decoy, so the check can fail.
#
#   private-record-check.sh <private-shm.sh> <overdeck_persistence_tests> <overdeck-shared-state>
set -euo pipefail
wrapper=$1
tests=$2
reader=$3

# The script itself stands in for the machine, in a /dev/shm of its own: the decoy never
# reaches the real record of a DAW that may have Overdeck open.
if [[ "${OVERDECK_DECOY_MACHINE:-}" != 1 ]]; then
  flags="--mount"
  [[ "$(id -u)" == 0 ]] || flags="--mount --map-root-user"
  # shellcheck disable=SC2086,SC2016
  exec unshare $flags --propagation private bash -c \
    'mount -t tmpfs -o mode=1777 decoy-machine /dev/shm && OVERDECK_DECOY_MACHINE=1 exec bash "$0" "$@"' "$0" "$@"
fi
unset OVERDECK_PRIVATE_SHM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Desktop"
record=/dev/shm/VeltraneSharedState

# Another program's instance published this: D# Octatonic, "decoy", 99.9 bpm.
python3 - "$record" <<'PY'
import os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
os.write(fd, struct.pack('<QiiiH32s2si20s', 41, 3, 4, 3, 0x0249, b'decoy', b'', 9990, b''))
os.close(fd)
PY
cp "$record" "$work/decoy"
"$reader" | grep -q '"chordName":"decoy"' || fail "the reader does not see the decoy in the machine's record"

HOME="$work/home" "$wrapper" "$tests" --gtest_filter='SharedRecordIsolation.*' \
  || fail "a test run through private-shm.sh did not have a record of its own"

status=0
"$wrapper" "$reader" > "$work/reader.out" 2>&1 || status=$?
[[ $status -eq 1 ]] || fail "the reader run through private-shm.sh found a record ($status): $(cat "$work/reader.out")"

cmp -s "$record" "$work/decoy" || fail "the machine's record changed while the tests ran"

status=0
HOME="$work/home" "$tests" --gtest_filter='SharedRecordIsolation.*' > "$work/unwrapped.out" 2>&1 || status=$?
[[ $status -ne 0 ]] || fail "run without private-shm.sh, the test did not notice the decoy"
grep -q "does not run with a /dev/shm of its own" "$work/unwrapped.out" \
  || fail "run without private-shm.sh, the test failed for another reason: $(cat "$work/unwrapped.out")"

echo "the decoy stayed out of the tests, and the tests out of the machine's record"
