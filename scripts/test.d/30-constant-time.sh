#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Constant-time check of the RSA private-key operation: tests/rsa_ct/ct_check
# runs under valgrind memcheck with the key's numbers and the ciphertext
# marked undefined; any conditional jump or memory address that depends on
# them is an error.  Built optimised without sanitizers, as released: GCC at
# -O2 and at -O3 (Release) and Clang at -O2, since each compiler and level
# may turn masked code into branches of its own, and GCC for 32-bit x86
# (-m32 -march=i686: 32-bit limbs, the portable kernels), where a carry
# computed by comparing double-limb values becomes a conditional jump.  A
# negative control (a variable-time routine on a secret) must be reported,
# so that a silent run means something.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
# The 32-bit build links the i386 libcrypto; valgrind needs the i386 C
# library's symbols.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  rm -f /tmp/.ormvale-apt-updated  # the package lists must be read again
fi
ensure_packages valgrind gcc-multilib g++-multilib libssl-dev:i386 libgmp-dev:i386 libc6-dbg:i386

# The 32-bit configuration: the host's GoogleTest (64-bit) only satisfies
# the test tree's find_package; ct_check links none of it.
host_lib=/usr/lib/x86_64-linux-gnu
i386_lib=/usr/lib/i386-linux-gnu
m32=(-DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu
  -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32
  -DOPENSSL_CRYPTO_LIBRARY=$i386_lib/libcrypto.so -DOPENSSL_SSL_LIBRARY=$i386_lib/libssl.so
  -DGTEST_INCLUDE_DIR=/usr/include
  -DGTEST_LIBRARY=$host_lib/libgtest.a -DGTEST_MAIN_LIBRARY=$host_lib/libgtest_main.a
  -DGMOCK_LIBRARY=$host_lib/libgmock.a -DGMOCK_MAIN_LIBRARY=$host_lib/libgmock_main.a)

passed=0; failed=0
vg=(valgrind --quiet --error-exitcode=1 --track-origins=yes)
for config in gcc:RelWithDebInfo gcc:Release clang:RelWithDebInfo gcc-m32:RelWithDebInfo; do
  cc=${config%%:*}; type=${config#*:}
  # DWARF 4: the debug information that every valgrind release reads.
  flags="-g -gdwarf-4"
  extra=()
  case $cc in
    gcc) cxx=g++ ;;
    clang) cxx=clang++ ;;
    gcc-m32) cc=gcc; cxx=g++; flags="-m32 -march=i686 $flags"; extra=("${m32[@]}") ;;
  esac
  name=${config%%:*}
  dir=build/test-ct-$name-$type
  CC=$cc CXX=$cxx cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" "${extra[@]}" \
    -DORMVALE_WERROR=ON -DORMVALE_SANITIZE=OFF -DORMVALE_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" --target ct_check -j "$ORMVALE_JOBS"
  if "${vg[@]}" "$dir/tests/rsa_ct/ct_check"; then
    echo "constant-time ($name $type): ok"; passed=$((passed + 1))
  else
    echo "constant-time ($name $type): FAILED"; failed=$((failed + 1))
  fi
  log=$(mktemp)
  "${vg[@]}" "$dir/tests/rsa_ct/ct_check" --control >"$log" 2>&1 || true
  if grep -q "depends on uninitialised value" "$log"; then
    echo "negative control ($name $type): reported, as it must be"; passed=$((passed + 1))
  else
    echo "negative control ($name $type): NOT reported: the check sees nothing"; cat "$log"; failed=$((failed + 1))
  fi
  rm -f "$log"
done
echo "stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
