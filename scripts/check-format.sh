#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that every tracked C and C++ file is formatted as .clang-format
# says (clang-format 14, as Debian 12 ships it): prints each place that
# clang-format would change and exits 1 when there is any.  Changes
# nothing; `clang-format -i FILE` formats a file.
#   scripts/check-format.sh [FILE...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ORMVALE_ROOT"

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is not installed (Debian: clang-format)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')
fi
if printf '%s\0' "${files[@]}" | xargs -0 "$format" --dry-run -Werror --style=file; then
  echo "check-format: ${#files[@]} files formatted as .clang-format says"
else
  echo "check-format: files above differ from .clang-format; clang-format -i FILE formats one"
  exit 1
fi
