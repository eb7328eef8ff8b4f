#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's demo command, as a new user runs it; then the same demo with
# the tool installed into a temporary prefix.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"

passed=0; failed=0
if bash scripts/demo.sh; then
  echo "ok: bash scripts/demo.sh"; passed=$((passed + 1))
else
  echo "FAILED: bash scripts/demo.sh"; failed=$((failed + 1))
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if cmake --install build/demo --prefix "$prefix" >/dev/null &&
   env -u LD_LIBRARY_PATH "$prefix/bin/ormvale" demo --recipient-bits 1024 >"$prefix/demo.log" 2>&1; then
  echo "ok: the installed ormvale demo"; passed=$((passed + 1))
else
  echo "FAILED: the installed ormvale demo"; cat "$prefix/demo.log" 2>/dev/null; failed=$((failed + 1))
fi

echo "stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
