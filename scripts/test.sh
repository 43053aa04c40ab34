#!/usr/bin/env bash
# Sets up, builds (warnings as errors) and runs every test; then the same tests under ASan+UBSan.
# The last line is CTest's summary of the sanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== build and test (warnings as errors)"
BUILD_DIR=build bash scripts/build.sh -DTARVELO_WERROR=ON
ctest --test-dir build --output-on-failure -j2 --timeout 300

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh -DTARVELO_WERROR=ON \
  -DTARVELO_SANITIZE=address,undefined -DTARVELO_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 600 -LE no-sanitizer
