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

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  rm -f /tmp/.ormvale-apt-updated  # the package lists must be read again
fi
ensure_packages cmake ninja-build googletest \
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
# build_and_test NAME TOOLCHAIN BUILD_DIR
build_and_test() {
  say "build: $1, warnings as errors"
  if ! { cmake -S . -B "$3" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$2" \
           -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMVALE_WERROR=ON -DORMVALE_SANITIZE=OFF -DORMVALE_BUILD_TESTS=ON &&
         cmake --build "$3" -j "$ORMVALE_JOBS"; } </dev/null; then
    ORMVALE_FAILED=$((ORMVALE_FAILED + 1))
    status=1
    return
  fi
  say "tests: $1 under wine"
  run_ctest "$3" </dev/null || status=1
}
build_and_test "i686-w64-mingw32 (32-bit)" cmake/toolchain-mingw-i686.cmake build/test-win
build_and_test "x86_64-w64-mingw32 (64-bit)" cmake/toolchain-mingw-x86_64.cmake build/test-win64

echo "stage: $ORMVALE_PASSED passed, $ORMVALE_FAILED failed"
[ "$status" -eq 0 ] && [ "$ORMVALE_FAILED" -eq 0 ]
