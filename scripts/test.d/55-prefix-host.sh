#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# The documents' build, its install into a prefix of one's own and the host
# commands, as written (docs/operator-guide.md, "Building and installing";
# docs/api.md, "Building a host"): the Release build (which must print no
# warning), `cmake --install ... --prefix ~/.local`, PATH=~/.local/bin, the
# example host built with find_package(Ormvale) and run on a throwaway
# token, with no LD_LIBRARY_PATH: the installed libormvale.so.1 finds libqmcsp.so
# beside it through its run path ($ORIGIN); then the uninstall target
# removes every file again.  HOME is a temporary folder, so
# ~/.local is too.  The build folder is build/test-readme instead of the
# guide's build/release, which may be a developer's own.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages "${ORMVALE_BASE_PACKAGES[@]}"


build=build/test-readme
say "build: the operator guide's Release build, into $build"
rm -rf "$build"
log=$(mktemp)
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "$ORMVALE_JOBS"; } >"$log" 2>&1; then
  cat "$log"; rm -f "$log"
  check "the Release build" false
  finish
fi
warnings='warning:|CMake Warning'
grep -E -B2 -A6 "$warnings" "$log" | head -n 60 || true
check "the Release build prints no warning" bash -c "! grep -qE '$warnings' '$log'"
rm -f "$log"

home=$(mktemp -d /tmp/ormvale-prefix.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset LD_LIBRARY_PATH

say "prefix: cmake --install $build --prefix ~/.local"
check "cmake --install into ~/.local" bash -c "cmake --install $build --prefix ~/.local >'$home/install.log'"
lib=$(ls ~/.local/lib/libormvale.so.*.*.* 2>/dev/null | head -n 1)
check "installed libormvale.so.1 has the run path \$ORIGIN" \
  bash -c "readelf -d '$lib' | grep -qE 'RUNPATH.*\[\\\$ORIGIN\]'"

export PATH=~/.local/bin:$PATH
cd "$home"
say "prefix: the example host, built with find_package(Ormvale)"
check "host builds: cmake -S examples -B build/host && cmake --build build/host" bash -c \
  "cmake -S '$ORMVALE_ROOT/examples' -B build/host >build-host.log && cmake --build build/host >>build-host.log" ||
  cat build-host.log
[ -x build/host/ormvale-host ] || finish
check "host finds libqmcsp.so in ~/.local/lib" \
  bash -c "ldd build/host/ormvale-host | grep -qE \"libqmcsp\\.so => $home/\\.local/lib/libqmcsp\\.so \""

say "prefix: the whole road on a throwaway token, no LD_LIBRARY_PATH"
(
  set -e
  umask 077; printf "Ab3-efgh\n" > user.pin
  eval "$(qmcsp-admin init "$PWD/device" --pin-file user.pin)"
  export ORMVALE_PIN_FILE=$PWD/user.pin
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out recipient.pem 2>/dev/null
  openssl rsa -in recipient.pem -traditional -outform DER -out recipient-private.der 2>/dev/null
  openssl rsa -in recipient.pem -RSAPublicKey_out -outform DER -out recipient-public.der 2>/dev/null
  build/host/ormvale-host recipient-public.der recipient-private.der
) >host.out 2>&1
rc=$?
sed 's/^/  host: /' host.out
check "the host runs the whole road (exit 0, 'whole road: ok')" \
  bash -c "[ $rc -eq 0 ] && grep -qF 'whole road: ok' host.out"

say "prefix: cmake --build $build --target uninstall"
cd "$ORMVALE_ROOT"
check "the uninstall target runs" bash -c "cmake --build $build --target uninstall >'$home/uninstall.log'"
left=$(find ~/.local \( -type f -o -type l \) 2>/dev/null)
[ -z "$left" ] || printf '  left: %s\n' $left
check "no file of the install is left in ~/.local" test -z "$left"
check "nor a folder named after the project" \
  bash -c "! find ~/.local -type d \( -name Ormvale -o -name 'libormvale*' -o -name 'qmcsp*' -o -name 'ormvale*' \) | grep -q ."

finish
