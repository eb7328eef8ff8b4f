#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the project into a temporary prefix and runs the device
# stand-in's end-to-end suite against the installed libqmcsp.so and
# qmcsp-admin (on a throwaway SoftHSM2 token, as in the normal suites).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages "${ORMVALE_BASE_PACKAGES[@]}"

# The release build of scripts/test-all.sh (its preset's folder).
build=build/test-release
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset release
fi
cmake --build --preset release -j "$ORMVALE_JOBS"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name libqmcsp.so -type f | head -n 1)
admin="$prefix/bin/qmcsp-admin"
check "libqmcsp.so installed" test -n "$lib"
check "libqmcsp.so beside libormvale.so" test -f "$(dirname "${lib:-/nonexistent}")/libormvale.so"
check "qmcsp-admin installed" test -x "$admin"
if [ -n "$lib" ]; then
  check "soname libqmcsp.so" bash -c "readelf -d '$lib' | grep -q 'Library soname: \[libqmcsp.so\]'"
  check "exports exactly the seven QMCSP_ functions" bash -c \
    "[ \"\$(nm -D --defined-only '$lib' | awk '{print \$3}' | sort | tr '\n' ' ')\" = 'QMCSP_DecMsgSystemMasterKeyCur QMCSP_EncMsgSystemMasterKeyCur QMCSP_End QMCSP_GenerateRSAKeyPair QMCSP_Init QMCSP_SSF33Decrypt QMCSP_SSF33Encrypt ' ]"
fi

out=$(mktemp)
set +e
QMCSP_E2E_LIBRARY="$lib" QMCSP_E2E_ADMIN="$admin" "$build/tests/qmcsp/qmcsp_e2e_tests" --gtest_brief=1 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
set -e
p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$out" | tail -n 1)
f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$out" | tail -n 1)
rm -f "$out"
passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
[ "$rc" -eq 0 ] || [ "${f:-0}" -gt 0 ] || failed=$((failed + 1))
finish
