#!/bin/sh
# Runs a test command with a /dev/shm of its own: a new mount namespace with an empty
# tmpfs there. The shared scale record (/VeltraneSharedState) lives in /dev/shm, so the
# plug-in instances of the test, and the overdeck-shared-state reader it starts, see only
# the record the test itself publishes: instances of any other program on the machine (a
# DAW, another test run) cannot change what the test reads, and the test never writes
# into theirs. Processes the command starts share its /dev/shm.
#
#   private-shm.sh COMMAND [ARGUMENTS...]
#
# A command already running with a private /dev/shm is run as it is.
if [ "${OVERDECK_PRIVATE_SHM:-}" = 1 ]; then
  exec "$@"
fi

if [ "$(id -u)" = 0 ]; then
  flags="--mount"
else
  # Without root the mount namespace needs a user namespace, in which the test is root.
  flags="--mount --map-root-user"
fi

# shellcheck disable=SC2086 # two flags
if ! unshare $flags true 2>/dev/null; then
  echo "private-shm.sh: cannot give the test a /dev/shm of its own: unshare $flags is not permitted here." >&2
  echo "Run the tests as root, or allow unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1)." >&2
  exit 125
fi

# shellcheck disable=SC2086,SC2016
exec unshare $flags --propagation private /bin/sh -c '
  if ! mount -t tmpfs -o mode=1777 overdeck-test-shm /dev/shm; then
    echo "private-shm.sh: cannot mount a tmpfs on /dev/shm in the test'"'"'s mount namespace." >&2
    exit 125
  fi
  OVERDECK_PRIVATE_SHM=1 exec "$@"' private-shm.sh "$@"
