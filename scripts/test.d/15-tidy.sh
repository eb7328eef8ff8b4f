#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy 14 with the checks of .clang-tidy over the library's and the
# tools' sources (scripts/check-tidy.sh), with the compile commands of the
# release build (build/test-release, configured here if need be).  Any
# finding fails.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
# The release build configures the whole tree: every build package.
ensure_packages "${ORMVALE_BASE_PACKAGES[@]}" clang-tidy jq

if bash scripts/check-tidy.sh; then
  echo "stage: 1 passed, 0 failed"
else
  echo "stage: 0 passed, 1 failed"
  exit 1
fi
