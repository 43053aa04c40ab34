#!/usr/bin/env bash
# Sets up, builds (warnings as errors) and runs every test; then the same tests under ASan+UBSan.
# Then the store's concurrency tests under ThreadSanitizer. The last line is CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# g++ 12 warns "may be used uninitialized" inside std::variant and std::optional at -O2 where nothing is
# uninitialised; it stays a warning, every other warning is an error.
WARN_FLAGS="-DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized"

echo "== build and test (warnings as errors)"
BUILD_DIR=build bash scripts/build.sh -DTARVELO_WERROR=ON "$WARN_FLAGS"
ctest --test-dir build --output-on-failure -j2 --timeout 300

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh -DTARVELO_WERROR=ON "$WARN_FLAGS" \
  -DTARVELO_SANITIZE=address,undefined -DTARVELO_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 600 -LE no-sanitizer

echo "== the traffic store's tests under ThreadSanitizer (parse threads merging while queries and expiry run)"
BUILD_DIR=build-tsan BUILD_TARGETS="test_store test_store_provider" bash scripts/build.sh -DTARVELO_WERROR=ON "$WARN_FLAGS" -DTARVELO_SANITIZE=thread \
  -DTARVELO_BUILD_GUI=OFF -DTARVELO_BUILD_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j2 --timeout 600 \
  -R '^(StoreConcurrency|StoreMerge|StoreQueries|DroneIdentity|StoreProvider|Track|Cases/)'
