#!/usr/bin/env bash
# The README's demo command, as a new user runs it.
set -uo pipefail
cd "$(dirname "$0")/../.."
if bash scripts/demo.sh; then
  echo "stage: 1 passed, 0 failed"
else
  echo "demo: FAILED"
  echo "stage: 0 passed, 1 failed"
  exit 1
fi
