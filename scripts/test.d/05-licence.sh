#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Licence lines: every tracked source, build and script file opens with
# the project's SPDX-License-Identifier line (scripts/check-spdx.sh says
# which files and which comment form).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"

if bash scripts/check-spdx.sh; then
  echo "stage: 1 passed, 0 failed"
else
  echo "stage: 0 passed, 1 failed"
  exit 1
fi
