#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the thread suite (tests/api/threads_test.cpp: the exports from
# several threads while the device session is closed and reopened) with
# ThreadSanitizer, in a build of its own, and runs it: any data race fails
# the stage.  Only the suite's target is built, so the stage stays short.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libssl-dev libgmp-dev libp11-kit-dev

build=build/test-tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$ORMVALE_JOBS"

passed=0; failed=0
for round in 1 2 3; do
  if TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
      "$build/tests/api/api_thread_tests" --gtest_brief=1; then
    echo "ok: thread suite under ThreadSanitizer, round $round"; passed=$((passed + 1))
  else
    echo "FAILED: thread suite under ThreadSanitizer, round $round"; failed=$((failed + 1))
  fi
done
echo "stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
