#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs clang-tidy 14 with the checks of .clang-tidy over the sources of the
# library and the tools (common random rsa asn1 device api cli, and the
# device stand-in qmcsp/pkcs11 and qmcsp/admin; not the tests, the fake,
# the benchmarks or the fuzzers), in parallel, with the compile commands of
# the release build.  Prints every finding and exits 1 when there is any.
#   scripts/check-tidy.sh [BUILD_DIR]     (default build/test-release,
#                                          configured with the release preset
#                                          when it has no compile_commands.json)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ORMVALE_ROOT"

build=${1:-build/test-release}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ] || ! command -v jq >/dev/null; then
  echo "check-tidy: needs clang-tidy and jq (Debian: clang-tidy jq)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset release -B "$build" >/dev/null
fi

# One compile command per source: the core is compiled again for the tests
# (ormvale_core_testing and the constant-time variants), with the same
# code; those copies are left out.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jq --arg root "$ORMVALE_ROOT/" '
  [ .[]
    | select(.file | startswith($root))
    | select((.file | ltrimstr($root))
             | test("^(common|random|rsa|asn1|device|api|cli|qmcsp/pkcs11|qmcsp/admin)/[^/]+\\.(c|cpp)$"))
    | select(.command | test("ormvale_core_[a-z0-9]+\\.dir") | not) ]
  | unique_by(.file)' "$build/compile_commands.json" >"$work/compile_commands.json"
mapfile -t files < <(jq -r '.[].file' "$work/compile_commands.json")
if [ ${#files[@]} -eq 0 ]; then
  echo "check-tidy: no sources in $build/compile_commands.json" >&2
  exit 2
fi

# Each file's findings go to a log of their own, so that parallel runs do
# not mix; a header's findings, reported once per file that includes it,
# are printed once.  GCC's own warning options mean nothing to clang.
printf '%s\n' "${files[@]}" | xargs -P "$ORMVALE_JOBS" -I{} sh -c \
  'f=$1; log=$2/$(echo "$f" | tr / _).log; "$3" -p "$2" --quiet --extra-arg=-Wno-unknown-warning-option "$f" >"$log" 2>&1 || echo "$f" >>"$2/failed"' \
  _ {} "$work" "$tidy"

if [ -s "$work/failed" ]; then
  cat "$work"/*.log | grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' |
    awk '/^\//{ seen_this = ($0 in seen); seen[$0] = 1 } !seen_this' | sed "s|$ORMVALE_ROOT/||"
  echo "check-tidy: findings in $(sort -u "$work/failed" | wc -l) of ${#files[@]} files"
  exit 1
fi
echo "check-tidy: ${#files[@]} files, no findings"
