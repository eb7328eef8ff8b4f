#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# check-spdx.sh [FILE...]
#
# Checks that every tracked source file opens with the project's licence
# line, in the comment form of its language, as its first line or, after a
# "#!" line, its second:
#
#   *.c *.h *.cc *.cpp *.hpp *.inc *.S,
#   *.go, go.mod                           // SPDX-License-Identifier: Apache-2.0
#   CMakeLists.txt *.cmake *.cmake.in      # SPDX-License-Identifier: Apache-2.0
#   *.sh, *.py, *.toml, any file starting with "#!",
#   Makefile, *.pc.in, packaging/debian/triggers, packaging/completion/*,
#   debian/control, debian/rules, debian/not-installed, debian/*.install,
#   debian/*.triggers, *.lintian-overrides   # SPDX-License-Identifier: Apache-2.0
#   *.map (linker version scripts)         /* SPDX-License-Identifier: Apache-2.0 */
#   *.def (DLL export lists)               ; SPDX-License-Identifier: Apache-2.0
#   *.1 .. *.8 (man pages)                 .\" SPDX-License-Identifier: Apache-2.0
#
# Not checked: data and documentation (Markdown, JSON, *.txt other than
# CMakeLists.txt, LICENSE, the Debian copyright and changelog files and
# debian/source/format (which holds the format's name only), the
# fuzz corpora, everything under tests/data/ with the Wycheproof vectors and
# their own licence), dot files, and .ci/, which belongs to the CI service.
#
# With no argument it checks every file git tracks; it prints each file
# that lacks the line and exits 1 if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

# The comment form of FILE's licence line, or nothing when FILE is not
# checked.
expected_line() {
  local f=$1 base=${1##*/}
  local id="SPDX-License-Identifier: Apache-2.0"
  case "$f" in
    .ci/* | tests/data/* | fuzz/corpus/* | */.* | .*) return ;;
    packaging/debian/changelog | debian/copyright | debian/changelog | debian/source/format) return ;;
    debian/control | debian/not-installed | debian/*.install | debian/*.triggers) echo "# $id"; return ;;
  esac
  case "$base" in
    *.c | *.h | *.cc | *.cpp | *.hpp | *.inc | *.S | *.go | go.mod) echo "// $id" ;;
    CMakeLists.txt | *.cmake | *.cmake.in | *.sh | Makefile | *.pc.in | *.py | *.toml) echo "# $id" ;;
    *.lintian-overrides | triggers) echo "# $id" ;;
    *.map) echo "/* $id */" ;;
    *.def) echo "; $id" ;;
    *.[1-8]) echo ".\\\" $id" ;;
    *.md | *.json | *.txt | LICENSE*) return ;;
    *)
      case "$f" in
        packaging/completion/*) echo "# $id"; return ;;
      esac
      # Scripts without an extension are known by their "#!" line.
      if [ -f "$f" ] && [ "$(head -c 2 "$f")" = '#!' ]; then echo "# $id"; fi
      ;;
  esac
}

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files)
fi

missing=0
checked=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  want=$(expected_line "$f")
  [ -n "$want" ] || continue
  checked=$((checked + 1))
  first=$(head -n 1 "$f")
  if [ "${first:0:2}" = '#!' ]; then
    first=$(sed -n 2p "$f")
  fi
  # A CRLF file would still carry the line; compare without the CR.
  if [ "${first%$'\r'}" != "$want" ]; then
    echo "no licence line: $f (want: $want)"
    missing=$((missing + 1))
  fi
done

if [ "$missing" -gt 0 ]; then
  echo "check-spdx: $missing of $checked files lack the licence line"
  exit 1
fi
echo "check-spdx: all $checked files carry the licence line"
