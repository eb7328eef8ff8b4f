#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every test on a Debian 12 machine: installs what is missing, builds
# and tests normally (warnings as errors), under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each further stage of
# scripts/test.d/ in order (fuzzers, device stand-in, ...).  The builds are
# the configure presets of CMakePresets.json (release, asan, ...).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ORMVALE_ROOT"

ensure_packages "${ORMVALE_BASE_PACKAGES[@]}"

status=0

say "build: release, warnings as errors"
cmake --preset release
cmake --build --preset release -j "$ORMVALE_JOBS"
say "tests: release"
run_ctest build/test-release || status=1

say "build: AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$ORMVALE_JOBS"
say "tests: sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build/test-asan || status=1

for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  say "stage: $(basename "$stage")"
  # Each stage may add to the tallies by printing a line "stage: N passed, M failed".
  out=$(mktemp)
  set +e
  bash "$stage" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" -eq 0 ] || status=1
  while read -r p f; do
    ORMVALE_PASSED=$((ORMVALE_PASSED + p)); ORMVALE_FAILED=$((ORMVALE_FAILED + f))
  done < <(sed -nE 's/^stage: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$out")
  rm -f "$out"
done

[ "$ORMVALE_FAILED" -eq 0 ] || status=1
echo
echo "total: $ORMVALE_PASSED passed, $ORMVALE_FAILED failed"
exit "$status"
