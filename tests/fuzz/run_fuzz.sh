#!/usr/bin/env bash
# Builds the libFuzzer target over the line dispatch with clang (ASan + UBSan) and runs it for a
# bounded time over a scratch copy of the seed corpus. Crashes land in build-fuzz/artifacts/.
#   tests/fuzz/run_fuzz.sh [seconds]        (default 60)
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN="${1:-60}"
OUT=build-fuzz
CXX="${FUZZ_CXX:-clang++}"
mkdir -p "$OUT/artifacts" "$OUT/corpus"

SOURCES=(tests/fuzz/fuzz_parse_line.cpp src/parse/*.cpp src/support/*.cpp)
# shellcheck disable=SC2054  # the commas belong to the sanitizer lists of one flag
FLAGS=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -Isrc -Itests/fuzz)
# One object per source, rebuilt when the source or any header is newer; two compilers at a time.
mkdir -p "$OUT/obj"
export CXX OUT
export FLAGS_STR="${FLAGS[*]}"
# shellcheck disable=SC2016  # the inner script expands its own variables, in the shell xargs starts
printf '%s\n' "${SOURCES[@]}" | xargs -P 2 -I{} bash -c '
  src={}; obj="$OUT/obj/$(echo "$src" | tr / _).o"
  if [[ ! -f "$obj" || "$src" -nt "$obj" || -n "$(find src/parse src/support tests/fuzz -name "*.h" -newer "$obj" | head -1)" ]]; then
    echo "   compiling $src"; $CXX $FLAGS_STR -c "$src" -o "$obj"
  fi'
OBJECTS=()
for src in "${SOURCES[@]}"; do OBJECTS+=("$OUT/obj/$(echo "$src" | tr / _).o"); done
"$CXX" -fsanitize=fuzzer,address,undefined "${OBJECTS[@]}" -lfmt -lsimdjson -pthread -o "$OUT/fuzz_parse_line"

cp -n tests/fuzz/corpus/* "$OUT/corpus/" 2>/dev/null || true
echo "== fuzzing for ${SECONDS_TO_RUN}s"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  "$OUT/fuzz_parse_line" "$OUT/corpus" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$OUT/artifacts/" -print_final_stats=1
