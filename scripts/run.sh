#!/usr/bin/env bash
# Sets up, builds and starts the map fed by the built-in demo receiver; Ctrl-C stops both.
# With arguments, they go to the program instead and no demo receiver is started
# (for example: bash scripts/run.sh /dev/ttyUSB0, or bash scripts/run.sh config.yaml --port 8002).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only what runs here: the program with its files beside it, and the demo receiver. The tests and
# benchmarks are built by scripts/test.sh.
BUILD_DIR=build BUILD_TARGETS="TARVELO_V2 tarvelo_web_files icons demo_receiver" bash scripts/build.sh
if [ "$#" -gt 0 ]; then
  exec ./build/app/TARVELO_V2 "$@"
fi

DEMO_PORT=${DEMO_PORT:-2000}
./build/tools-bin/demo_receiver --port "$DEMO_PORT" &
demo=$!
trap 'kill "$demo" 2>/dev/null || true' EXIT INT TERM
sleep 0.5
./build/app/TARVELO_V2 127.0.0.1 "$DEMO_PORT" &
map=$!
trap 'kill "$map" "$demo" 2>/dev/null || true; wait "$map" 2>/dev/null || true' EXIT INT TERM
# The map starts its sources on the first request; ask once so traffic is gathering before the
# browser opens.
for _ in $(seq 50); do
  if curl -fsS -o /dev/null "http://127.0.0.1:8001/api/aircraft" 2>/dev/null; then break; fi
  sleep 0.2
done
wait "$map"
