#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with extra CMake arguments passed through;
# BUILD_TARGETS names the targets to build (default: all of them).
# Release builds use -O2: g++ 12 at CMake's default -O3 warns falsely (-Wrestrict) inside std::string.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
args=(-G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "$@")
# Configuring takes seconds; a build directory configured with the same arguments needs none (the
# build itself configures again when a CMake file changed).
stamp="$BUILD_DIR/configured-with.txt"
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(printf '%s\n' "${args[@]}")" != "$(cat "$stamp")" ]; then
  cmake -S . -B "$BUILD_DIR" "${args[@]}" >/dev/null
  printf '%s\n' "${args[@]}" > "$stamp"
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
