#!/usr/bin/env bash
# Constant-time check of the RSA private-key operation: tests/rsa_ct/ct_check
# runs under valgrind memcheck with the key's numbers and the ciphertext
# marked undefined; any conditional jump or memory address that depends on
# them is an error.  Built optimised without sanitizers, as released: GCC at
# -O2 and at -O3 (Release) and Clang at -O2, since each compiler and level
# may turn masked code into branches of its own.  A negative control (a
# variable-time routine on a secret) must be reported, so that a silent run
# means something.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages valgrind

passed=0; failed=0
vg=(valgrind --quiet --error-exitcode=1 --track-origins=yes)
for config in gcc:RelWithDebInfo gcc:Release clang:RelWithDebInfo; do
  cc=${config%%:*}; type=${config#*:}
  if [ "$cc" = gcc ]; then cxx=g++; else cxx=clang++; fi
  dir=build/test-ct-$cc-$type
  # DWARF 4: the debug information that every valgrind release reads.
  CC=$cc CXX=$cxx cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_CXX_FLAGS="-g -gdwarf-4" -DCMAKE_C_FLAGS="-g -gdwarf-4" \
    -DORMVALE_WERROR=ON -DORMVALE_SANITIZE=OFF -DORMVALE_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" --target ct_check -j "$ORMVALE_JOBS"
  if "${vg[@]}" "$dir/tests/rsa_ct/ct_check"; then
    echo "constant-time ($cc $type): ok"; passed=$((passed + 1))
  else
    echo "constant-time ($cc $type): FAILED"; failed=$((failed + 1))
  fi
  log=$(mktemp)
  "${vg[@]}" "$dir/tests/rsa_ct/ct_check" --control >"$log" 2>&1 || true
  if grep -q "depends on uninitialised value" "$log"; then
    echo "negative control ($cc $type): reported, as it must be"; passed=$((passed + 1))
  else
    echo "negative control ($cc $type): NOT reported: the check sees nothing"; cat "$log"; failed=$((failed + 1))
  fi
  rm -f "$log"
done
echo "stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
