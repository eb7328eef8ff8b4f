#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Formatting: every tracked C and C++ file is formatted as .clang-format
# says (scripts/check-format.sh, clang-format 14).
#
# ORMVALE_CHECK_FORMAT=0 skips it (for a local run on work in progress).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"

enabled=${ORMVALE_CHECK_FORMAT:-1}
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
