#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renames the tree's identifiers to the naming convention
# (readability-identifier-naming of clang-tidy 14, with the CheckOptions of
# CONFIG, by default those of .clang-tidy), in place, on the work tree this
# script belongs to.  Commits nothing: review the diff, build and test it,
# then commit it.
#   scripts/apply-naming.sh [CONFIG [BUILD_DIR]]
#     CONFIG     a YAML file holding the rule's CheckOptions (.clang-tidy)
#     BUILD_DIR  default build/naming; configured here with the release
#                preset (library, tools, tests and benchmarks), and
#                BUILD_DIR-fuzz with the fuzz preset (the fuzz targets,
#                compiled with clang), both only for their compile commands
#
# clang-tidy runs over every translation unit of both builds, every variant
# of the core included (the limb32 and IFMA-emulation copies compile other
# #if branches), and names the declarations that break the rule;
# scripts/apply-naming.py renames each of them by name wherever it is used
# and lists the ones it leaves for a human; the changed files are
# formatted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ORMVALE_ROOT"

config=${1:-.clang-tidy}
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")
build=${2:-build/naming}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
format=$(command -v clang-format-14 || command -v clang-format)
for tool in jq python3 "$tidy" "$format"; do
  command -v "$tool" >/dev/null || { echo "apply-naming: needs $tool (Debian: clang-tidy clang-format jq python3-yaml)" >&2; exit 2; }
done

# NAMING_KEEP=DIR keeps clang-tidy's findings (DIR/fixes, one YAML file a
# unit) for a review of what the sweep did.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say "naming: compile commands ($build, $build-fuzz)"
cmake --preset release -B "$build" >/dev/null
dbs=("$build/compile_commands.json")
if command -v clang++ >/dev/null; then
  cmake --preset fuzz -B "$build-fuzz" >/dev/null
  dbs+=("$build-fuzz/compile_commands.json")
else
  echo "apply-naming: no clang++, the fuzz targets are left out" >&2
fi
# The generated sources of the build (none are ours to rename) are left out.
jq -s --arg root "$ORMVALE_ROOT/" '
  [ .[][] | select(.file | startswith($root)) | select(.file | contains("/build/") | not) ]
  | unique_by([.file, .command])' "${dbs[@]}" >"$work/compile_commands.json"

# The rule's own configuration, with no other check.
{
  echo "Checks: '-*,readability-identifier-naming'"
  echo "WarningsAsErrors: ''"
  sed -n '/^CheckOptions:/,$p' "$config"
} >"$work/tidy.yaml"

units=$(jq length "$work/compile_commands.json")
say "naming: clang-tidy over $units translation units"
headers="^$ORMVALE_ROOT/(common|random|rsa|asn1|device|api|cli|qmcsp|include|tests|bench|fuzz|examples)/"
mkdir "$work/fixes"
jq -r 'to_entries[] | "\(.key) \(.value.file)"' "$work/compile_commands.json" |
  xargs -P "$ORMVALE_JOBS" -L 1 sh -c \
    '"$2" -p "$1" --quiet --config-file="$1/tidy.yaml" --header-filter="$3" \
       --extra-arg=-Wno-unknown-warning-option --export-fixes="$1/fixes/$4.yaml" "$5" \
       >"$1/fixes/$4.log" 2>&1 || true' \
    _ "$work" "$tidy" "$headers"
# A unit that clang does not compile reports nothing (tests/rsa/cpu_mask_test.cpp:
# GCC's feature names): its names are still renamed from the other units'
# findings, but a declaration only it has is missed.  Say which.
grep -l "error:" "$work"/fixes/*.log 2>/dev/null | while read -r log; do
  echo "apply-naming: a unit did not compile:"; grep -m 5 "error:" "$log"
done || true
if [ -n "${NAMING_KEEP:-}" ]; then
  rm -rf "$NAMING_KEEP" && mkdir -p "$NAMING_KEEP" && cp -r "$work/fixes" "$NAMING_KEEP/"
fi

say "naming: renaming by name (scripts/apply-naming.py)"
git ls-files -- '*.c' '*.cpp' '*.h' >"$work/sources"
git ls-files -- '*.sh' '*.cmake' '*CMakeLists.txt' '*.py' '*.go' '*.map' '*.def' '*.in' '*.json' >"$work/others"
python3 "$ORMVALE_ROOT/scripts/apply-naming.py" "$work"
cp "$work/renamed.txt" "$work/skipped.txt" "$build/"
echo "apply-naming: the names renamed in $build/renamed.txt, those left for a human in $build/skipped.txt"

say "naming: formatting the changed files"
git diff --name-only -- '*.c' '*.cpp' '*.h' | xargs -r "$format" -i
git diff --stat | tail -n 1
