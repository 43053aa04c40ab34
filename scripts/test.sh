#!/usr/bin/env bash
# Sets up, builds (warnings as errors) and runs every test; then the tests under ASan+UBSan, the
# store's concurrency tests under ThreadSanitizer and a bounded run of the decoder fuzzer.
# Ends with the first step's CTest summary when everything passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# g++ 12 warns "may be used uninitialized" inside std::variant and std::optional at -O2 where nothing is
# uninitialised; it stays a warning, every other warning is an error.
WARN_FLAGS="-DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized"
# Sanitizer builds keep line tables only: full debug information doubles their build time.
SANITIZER_DEBUG_FLAGS="-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1"

echo "== build (warnings as errors)"
BUILD_DIR=build bash scripts/build.sh -DTARVELO_WERROR=ON "$WARN_FLAGS"

# These tests spend most of their time waiting on real peers, browsers and timers, so they run while
# the sanitizer build compiles; their output follows once both are done.
echo "== every test, while the sanitizer build compiles"
ctest --test-dir build --output-on-failure -j2 --timeout 300 > build/ctest.log 2>&1 &
first_tests=$!

echo "== build under AddressSanitizer and UndefinedBehaviorSanitizer"
# Each test program runs whole under the sanitizers. Left out: the browser tests (they drive the page;
# the server they talk to is tested here by the web tests) and the Qt window.
if ! BUILD_DIR=build-asan BUILD_TYPE=Debug nice bash scripts/build.sh -DTARVELO_WERROR=ON "$WARN_FLAGS" \
  "$SANITIZER_DEBUG_FLAGS" -DTARVELO_SANITIZE=address,undefined -DTARVELO_BUILD_BENCH=OFF \
  -DTARVELO_BUILD_GUI=OFF -DTARVELO_TEST_PER_CASE=OFF; then
  wait "$first_tests" || true
  exit 1
fi
first_status=0
wait "$first_tests" || first_status=$?
if [ "$first_status" -ne 0 ]; then
  cat build/ctest.log
  exit "$first_status"
fi
tail -n 12 build/ctest.log

bash scripts/test_package.sh

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 1200 -LE 'no-sanitizer|browser'

echo "== the traffic store's, the alert engine's and the web server's tests under ThreadSanitizer (parse threads merging while queries, expiry and rule changes run; the server's event loop on several threads)"
# Asio hands a handler's memory to the next thread with fences as well as its queue's lock; the
# sanitizer follows only the lock, and g++ refuses fences under it as an error.
TSAN_FLAGS="-DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized -Wno-tsan -DBOOST_ASIO_DISABLE_FENCED_BLOCK"
BUILD_DIR=build-tsan BUILD_TYPE=Debug BUILD_TARGETS="test_store test_traffic_service test_alerts test_web" bash scripts/build.sh \
  -DTARVELO_WERROR=ON "$TSAN_FLAGS" "$SANITIZER_DEBUG_FLAGS" -DTARVELO_SANITIZE=thread \
  -DTARVELO_BUILD_GUI=OFF -DTARVELO_BUILD_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j2 --timeout 600 \
  -R '^(StoreConcurrency|StoreMerge|StoreQueries|DroneIdentity|DroneLookup|TrafficService|Track|Cases/|AlertEngine|LiveStream\.|StreamTick\.|ServerObject\.|HttpRoutes\.|PublishedTrafficTest\.|HeavyRequests\.|StreamViews\.|AircraftIdentity\.)'

echo "== fuzzing the line decoders for a bounded time"
bash tests/fuzz/run_fuzz.sh "${FUZZ_SECONDS:-30}"

echo "== all steps passed; every test of the first step:"
tail -n 12 build/ctest.log
