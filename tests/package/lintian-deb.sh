#!/usr/bin/env bash
# Runs lintian on the package that scripts/build-deb.sh made in <build dir> and fails on
# any error. Warnings that remain are listed, with their reasons, in the README.
#   lintian-deb.sh <build dir>
set -euo pipefail
if ! command -v lintian > /dev/null; then
  echo "SKIP: lintian is not installed (scripts/install-deps.sh --with-tests installs it)"
  exit 77
fi
debs=("$1"/overdeck_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f "${debs[0]}" ]]; then
  echo "expected one package in $1, found: ${debs[*]}" >&2
  exit 1
fi
lintian --fail-on error --display-info --tag-display-limit 0 "${debs[0]}"
