#!/usr/bin/env bash
# Cross-builds Ormvale.dll, the fake qmcsp.dll and the test suites for
# 32-bit Windows with mingw-w64 and runs the suites under Wine (headless,
# in a fresh Wine prefix).  The ctest run includes the check of the DLL's
# export and import tables (scripts/check-dll-exports.sh).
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
ensure_packages cmake ninja-build googletest g++-mingw-w64-i686 g++-mingw-w64-i686-posix wine wine32:i386

# A private, throw-away Wine prefix; no display is needed.  A persistent
# wineserver and its services are started up front with their output
# detached, so that no Wine helper process keeps a pipe of ninja or ctest
# open (which would make them wait for it).
WINEPREFIX=$(mktemp -d /tmp/ormvale-wine.XXXXXX)
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
say "wine: $(wine --version) in $WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

say "build: i686-w64-mingw32, warnings as errors"
cmake -S . -B build/test-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMVALE_WERROR=ON -DORMVALE_SANITIZE=OFF -DORMVALE_BUILD_TESTS=ON
status=0
cmake --build build/test-win -j "$ORMVALE_JOBS" </dev/null || status=1

if [ "$status" -eq 0 ]; then
  say "tests: under wine"
  run_ctest build/test-win </dev/null || status=1
else
  ORMVALE_FAILED=$((ORMVALE_FAILED + 1))
fi
echo "stage: $ORMVALE_PASSED passed, $ORMVALE_FAILED failed"
[ "$status" -eq 0 ] && [ "$ORMVALE_FAILED" -eq 0 ]
