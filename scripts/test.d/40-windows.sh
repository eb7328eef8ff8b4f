#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds Ormvale.dll, the fake qmcsp.dll and the test suites for
# 32-bit and for 64-bit Windows with mingw-w64, from the same sources and
# ormvale.def, and runs both builds' suites under Wine (headless, in one
# fresh 64-bit Wine prefix, which runs the 32-bit programs too).  Each
# ctest run includes the check of its DLL's export and import tables
# (scripts/check-dll-exports.sh).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"

# wine32 is an i386 package.
ensure_i386_packages cmake ninja-build googletest \
  g++-mingw-w64-i686 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix \
  wine wine32:i386 wine64

# A private, throw-away Wine prefix; no display is needed.  A persistent
# wineserver and its services are started up front with their output
# detached, so that no Wine helper process keeps a pipe of ninja or ctest
# open (which would make them wait for it).
WINEPREFIX=$(mktemp -d /tmp/ormvale-wine.XXXXXX)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
say "wine: $(wine --version) in $WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

status=0
# build_and_test NAME PRESET BUILD_DIR (the preset's folder)
build_and_test() {
  say "build: $1, warnings as errors"
  if ! { cmake --preset "$2" && cmake --build --preset "$2" -j "$ORMVALE_JOBS"; } </dev/null; then
    ORMVALE_FAILED=$((ORMVALE_FAILED + 1))
    status=1
    return
  fi
  say "tests: $1 under wine"
  run_ctest "$3" </dev/null || status=1
}
build_and_test "i686-w64-mingw32 (32-bit)" mingw32 build/test-win
build_and_test "x86_64-w64-mingw32 (64-bit)" mingw64 build/test-win64

echo "stage: $ORMVALE_PASSED passed, $ORMVALE_FAILED failed"
[ "$status" -eq 0 ] && [ "$ORMVALE_FAILED" -eq 0 ]
