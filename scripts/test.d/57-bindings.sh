#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# The hosts in other languages: the Python package of bindings/python and
# the Go example of examples/go.
#
#  - pytest on the package's sources against the build tree's library, on
#    the fake device and on a throwaway SoftHSM2 token;
#  - the wheel, built offline with Debian's python3-build, installed with
#    pip into a fresh virtual environment, and the same tests run there
#    against the installed package and a prefix install of the library
#    (cmake --install), loaded by its SONAME libormvale.so.1 with the
#    prefix's libormvale.so removed, as on a host without the development
#    package;
#  - the Go example built with cgo through pkg-config against that prefix
#    and run through the whole road on a throwaway token, with recipient
#    keys from the openssl command.
#
# Debian's own python3 is used (python3 earlier on the PATH may lack
# Debian's pytest and build), and Go runs offline: GOPROXY=off, GOPATH and
# GOCACHE in a temporary folder, no module beyond the standard library.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages "${ORMVALE_BASE_PACKAGES[@]}" python3 python3-pytest python3-setuptools python3-build \
  python3-venv python3-wheel mypy golang-go

py=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1
unset PYTHONPATH LD_LIBRARY_PATH ORMVALE_LIBRARY ORMVALE_TEST_DEVICE ORMVALE_TEST_INSTALLED
work=$(mktemp -d /tmp/ormvale-bindings.XXXXXX)
trap 'rm -rf "$work"' EXIT

build=build/test-release
say "bindings: the release preset's library, tools and fake device"
if ! { cmake --preset release >/dev/null &&
       cmake --build --preset release -j "$ORMVALE_JOBS" --target ormvale ormvale_cli qmcsp qmcsp-admin \
         qmcsp_fake_shared; } >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  check "the release build" false
  finish
fi
fake=$PWD/$build/tests/fake/libqmcsp.so

# pytest_run NAME DEVICE TESTS [VAR=VALUE...]: the package's tests on one
# device, its output indented.
pytest_run() {
  local name=$1 device=$2 tests=$3
  shift 3
  local out=$work/pytest-$name.out rc
  env ORMVALE_TEST_DEVICE="$device" ORMVALE_TEST_FAKE_QMCSP="$fake" "$@" \
    "${python:-$py}" -m pytest -q -p no:cacheprovider "$tests" >"$out" 2>&1
  rc=$?
  sed "s/^/  pytest: /" "$out" | tail -n 25
  [ "$rc" -eq 0 ] && grep -qE '^[0-9]+ passed' "$out" && ! grep -qE ' (failed|error)' "$out"
}

say "bindings: Python tests on the sources"
in_tree=(ORMVALE_LIBRARY="$PWD/$build/api/libormvale.so.1" ORMVALE_TEST_QMCSP_ADMIN="$PWD/$build/qmcsp/admin/qmcsp-admin")
check "python: tests pass on the fake device (build tree)" pytest_run src-fake fake bindings/python "${in_tree[@]}"
check "python: tests pass on a throwaway SoftHSM2 token (build tree)" \
  pytest_run src-softhsm softhsm bindings/python "${in_tree[@]}"

# The type hints that py.typed promises hold.
check "python: mypy --strict finds no issue in the package" bash -c \
  "cd bindings/python && mypy --strict --python-version 3.11 --cache-dir=/dev/null ormvale"

say "bindings: the wheel, built offline"
# Built from a copy, so that setuptools' build folders stay out of the tree.
cp -r bindings/python "$work/src"
rm -rf "$work/src/build" "$work/src/dist" "$work/src"/*.egg-info
check "python: python3 -m build --no-isolation --wheel" \
  bash -c "'$py' -m build --no-isolation --wheel --outdir '$work/dist' '$work/src' >'$work/wheel.log' 2>&1 || { cat '$work/wheel.log'; false; }"
wheel=$(ls "$work"/dist/ormvale-*-py3-none-any.whl 2>/dev/null | head -n 1)
[ -n "$wheel" ] || finish
wheel_files() {
  "$py" -c 'import sys, zipfile
print(" ".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if ".dist-info/" not in n)))' "$wheel"
}
check "python: the wheel holds the package and its type hints, no tests" \
  test "$(wheel_files)" = "ormvale/__init__.py ormvale/_library.py ormvale/py.typed"

say "bindings: the library installed into a prefix"
prefix=$work/prefix
check "cmake --install into a prefix" bash -c "cmake --install '$build' --prefix '$prefix' >'$work/install.log'"
libdir=$(sed -nE 's/^CMAKE_INSTALL_LIBDIR:PATH=(.*)$/\1/p' "$build/CMakeCache.txt")
lib=$prefix/$libdir
[ -f "$lib/libormvale.so.1" ] || finish

# ---- Go -----------------------------------------------------------------

say "bindings: the Go example, cgo and pkg-config against the prefix"
export GOPATH=$work/gopath GOCACHE=$work/gocache GOTOOLCHAIN=local GOPROXY=off GOFLAGS= CGO_ENABLED=1
go version
gohost=$work/ormvale-go-host
check "go: builds with PKG_CONFIG_PATH=PREFIX/lib/pkgconfig" bash -c \
  "cd examples/go && PKG_CONFIG_PATH='$lib/pkgconfig' CGO_LDFLAGS='-Wl,-rpath,$lib' go build -o '$gohost' . >'$work/go.log' 2>&1 &&
   PKG_CONFIG_PATH='$lib/pkgconfig' go vet . >>'$work/go.log' 2>&1 || { cat '$work/go.log'; false; }"
check "go: gofmt finds nothing to change" test -z "$(gofmt -l examples/go)"

dev=$work/device
mkdir -p "$dev"
(umask 077 && printf 'go-so-pin\n' >"$dev/so.pin" && printf 'Go-p1n-8\n' >"$dev/user.pin")
if ! settings=$("$prefix/bin/qmcsp-admin" init "$dev/token" --so-pin-file "$dev/so.pin" --pin-file "$dev/user.pin"); then
  check "qmcsp-admin init makes a token" false
  finish
fi
recipient_keys() {  # recipient_keys NAME BITS: NAME-public.der and NAME-private.der in $dev
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$dev/$1.pem" 2>/dev/null &&
    openssl rsa -in "$dev/$1.pem" -traditional -outform DER -out "$dev/$1-private.der" 2>/dev/null &&
    openssl rsa -in "$dev/$1.pem" -RSAPublicKey_out -outform DER -out "$dev/$1-public.der" 2>/dev/null
}
check "recipient keys from openssl" recipient_keys recipient 2048
check "another recipient's keys" recipient_keys other 1024

if [ -x "$gohost" ]; then
  go_run() {  # go_run PRIVATE_KEY_NAME: runs the host with the token's settings
    (eval "$settings" && export SOFTHSM2_CONF QMCSP_CONF ORMVALE_PIN_FILE=$dev/user.pin &&
      "$gohost" "$dev/recipient-public.der" "$dev/$1-private.der")
  }
  check "go: NEEDED libormvale.so.1, found in the prefix" bash -c \
    "readelf -d '$gohost' | grep -q 'Shared library: \[libormvale.so.1\]' &&
     ldd '$gohost' | grep -qF 'libormvale.so.1 => $lib/libormvale.so.1 '"
  go_run recipient >"$work/go-run.out" 2>&1
  rc=$?
  sed 's/^/  go: /' "$work/go-run.out"
  check "go: the whole road runs (exit 0, 'whole road: ok')" \
    bash -c "[ $rc -eq 0 ] && grep -qx 'whole road: ok' '$work/go-run.out'"
  steps=0
  for step in "[1/7] C_InitDevice" "[2/7] C_GenKeyPair" "[3/7] C_Ormvale" "[4/7] C_GetPriKey" \
    "[5/7] C_DecMsgAppMasterKeyCur" "[6/7] C_EncMsgAppMasterKeyCur" "[7/7] C_EndDevice"; do
    grep -qF "$step" "$work/go-run.out" && steps=$((steps + 1))
  done
  check "go: reports the seven steps" test "$steps" -eq 7
  go_run other >"$work/go-run.out" 2>&1
  rc=$?
  check "go: another recipient's private key fails in C_GetPriKey (exit 1, session closed)" bash -c \
    "[ $rc -eq 1 ] && grep -q '^FAILED: C_GetPriKey returned 2' '$work/go-run.out' &&
     grep -qF '[7/7] C_EndDevice' '$work/go-run.out'" || sed 's/^/  go: /' "$work/go-run.out"
fi

# ---- the wheel in a fresh virtual environment ---------------------------

say "bindings: the wheel installed with pip into a fresh virtual environment"
# A host has the runtime library only: libormvale.so.1, no libormvale.so.
rm -f "$lib/libormvale.so"
venv=$work/venv
check "python: python3 -m venv --system-site-packages" "$py" -m venv --system-site-packages "$venv"
check "python: pip install of the wheel (no index)" \
  bash -c "'$venv/bin/python' -m pip install --no-index --no-deps --disable-pip-version-check -q '$wheel'"
# The tests from a copy outside the sources, so that they import the
# installed package (test_installed.py checks it).
cp -r bindings/python/tests "$work/tests"
installed=(ORMVALE_TEST_INSTALLED=1 ORMVALE_TEST_HEADER="$prefix/include/ormvale.h"
  ORMVALE_TEST_QMCSP_ADMIN="$prefix/bin/qmcsp-admin" LD_LIBRARY_PATH="$lib")
python=$venv/bin/python check "python: installed package on the fake device, libormvale.so.1 by its SONAME" \
  pytest_run venv-fake fake "$work/tests" "${installed[@]}"
python=$venv/bin/python check "python: installed package on a throwaway SoftHSM2 token" \
  pytest_run venv-softhsm softhsm "$work/tests" "${installed[@]}"

finish
