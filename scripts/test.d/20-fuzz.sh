#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang (ASan + UBSan; the core and the
# fake device with coverage too) and runs each on its seed corpus for a
# bounded time, all at once.  A crash or a failed property fails.  Each
# target's line gives its coverage (libFuzzer's "cov", edges of the code
# reached) and how many inputs it ran.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
shopt -s nullglob
fuzzers=(fuzz/fuzz_*.cpp)
if [ ${#fuzzers[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi
# The fuzz preset: clang, ASan and UBSan, no test suites, in build/test-fuzz.
cmake --preset fuzz
cmake --build --preset fuzz -j "$ORMVALE_JOBS"
secs=${ORMVALE_FUZZ_SECONDS:-30}
passed=0; failed=0
pids=(); names=()
for src in "${fuzzers[@]}"; do
  name=$(basename "$src" .cpp)
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  ( cd build/test-fuzz && ASAN_OPTIONS=detect_leaks=1 ./fuzz/"$name" -max_total_time="$secs" \
      -print_final_stats=1 "$work" >"$work.log" 2>&1 ) &
  pids+=($!); names+=("$name:$work")
done
for i in "${!pids[@]}"; do
  name=${names[$i]%%:*}; work=${names[$i]#*:}
  if wait "${pids[$i]}"; then
    cov=$(grep -oE 'cov: [0-9]+' "$work.log" | tail -n 1 | cut -d' ' -f2)
    runs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)$/\1/p' "$work.log")
    echo "fuzz $name: ok (cov ${cov:-?}, ${runs:-?} runs in ${secs} s)"; passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work.log"; failed=$((failed + 1))
  fi
  rm -rf "$work" "$work.log"
done
echo "stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
