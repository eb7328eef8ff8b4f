#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Formatting: every tracked C and C++ file is formatted as .clang-format
# says (scripts/check-format.sh, clang-format 14).
#
# Off until the whole tree has been formatted once: the stage then runs
# when `enabled` below is 1 (or ORMVALE_CHECK_FORMAT=1 is set).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"

enabled=${ORMVALE_CHECK_FORMAT:-0}
if [ "$enabled" != 1 ]; then
  echo "format: not checked (the stage is off; see the top of $0)"
  exit 0
fi
ensure_packages clang-format
if bash scripts/check-format.sh; then
  echo "stage: 1 passed, 0 failed"
else
  echo "stage: 0 passed, 1 failed"
  exit 1
fi
