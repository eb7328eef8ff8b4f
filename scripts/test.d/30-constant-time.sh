#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Constant-time check of the RSA private-key operation: the CTest tests
# labelled constant-time (tests/rsa_ct/CMakeLists.txt), in each build of
# the ct-valgrind* presets.  rsa_ct.ct_check_valgrind runs ct_check under
# valgrind memcheck with the key's numbers and the ciphertext marked
# undefined: any conditional jump or memory address that depends on them is
# an error.  Its negative control (a variable-time routine on a secret) must
# be reported, and so must a planted fault in the IFMA table scan and one
# in the AVX2 table scan (on hosts with AVX2 and ADX).  The
# native IFMA kernels, which valgrind cannot run, are checked over their
# disassembly (rsa_ct.ifma_guard), which must reject two planted faults.
# Built optimised without sanitizers, as released: GCC at -O2 and at -O3
# (Release) and Clang at -O2, since each compiler and level may turn masked
# code into branches of its own, and GCC for 32-bit x86 (-m32 -march=i686:
# 32-bit limbs, the portable kernels), where a carry computed by comparing
# double-limb values becomes a conditional jump.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"

# The 32-bit build links the i386 libcrypto; valgrind needs the i386 C
# library's symbols.  The host's GoogleTest (64-bit) only satisfies the
# test tree's find_package there; ct_check links none of it.
ensure_i386_packages "${ORMVALE_BASE_PACKAGES[@]}" gcc-multilib g++-multilib \
  libssl-dev:i386 libgmp-dev:i386 libc6-dbg:i386

# preset_dir PRESET: the build folder of a configure preset.
preset_dir() {
  python3 -c 'import json, sys
presets = json.load(open("CMakePresets.json"))["configurePresets"]
print(next(p["binaryDir"] for p in presets if p["name"] == sys.argv[1]).replace("${sourceDir}/", ""))' "$1"
}

status=0
for preset in ct-valgrind ct-valgrind-o3 ct-valgrind-clang ct-valgrind-m32; do
  say "build: $preset"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$ORMVALE_JOBS"; }; then
    ORMVALE_FAILED=$((ORMVALE_FAILED + 1))
    status=1
    continue
  fi
  say "tests: $preset"
  run_ctest "$(preset_dir "$preset")" -L constant-time --no-tests=error || status=1
done

echo "stage: $ORMVALE_PASSED passed, $ORMVALE_FAILED failed"
[ "$status" -eq 0 ] && [ "$ORMVALE_FAILED" -eq 0 ]
