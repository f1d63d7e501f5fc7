#!/usr/bin/env bash
# Installs what the tests need, builds everything (plug-in, tests, benchmarks, fuzz
# corpus replay) and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --with-tests

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DOVERDECK_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j"$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900 "$@"

# The editor's end-to-end tests (real web view helper, two editors at once, closing while
# the page loads) once more under AddressSanitizer.
ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$ASAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVERDECK_SANITIZE=ON -DOVERDECK_BUILD_TESTS=ON
cmake --build "$ASAN_BUILD_DIR" -j"$(nproc)" --target overdeck_editor_e2e_tests
ctest --test-dir "$ASAN_BUILD_DIR" --output-on-failure --timeout 900 -L editor_e2e
