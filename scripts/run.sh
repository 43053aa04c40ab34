#!/usr/bin/env bash
# Sets up, builds and starts the map. Extra arguments go to the program (default: no sources).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=build bash scripts/build.sh
if [ "$#" -eq 0 ]; then
  cfg=$(mktemp --suffix=.yaml)
  echo "[]" > "$cfg"
  set -- "$cfg"
fi
exec ./build/app/TARVELO_V2 "$@"
