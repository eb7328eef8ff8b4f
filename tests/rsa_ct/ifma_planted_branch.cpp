// SPDX-License-Identifier: Apache-2.0
// The native IFMA kernels as shipped (rsa/mont_ifma_native.cpp), once more
// with a planted branch: the table scan's comparison of each index with
// the secret window is taken as a jump.  Compiled, never linked: the CTest
// test rsa_ct.ifma_guard_planted_branch runs the guard (ifma_guard.py)
// over this object, which it must reject.
#include "rsa/mont_ifma_native.cpp"

#if ORMVALE_CT_IFMA

namespace {

struct PLANTED_OPS : NATIVE_OPS {
  IFMA_OP Pick pick_if_equal(std::uint32_t i, ct_limb x) noexcept {
    // The empty statement keeps the jump: the compiler may not turn it
    // into a conditional move.
    if (i == x) __asm__ volatile("" ::: "memory");
    return NATIVE_OPS::pick_if_equal(i, x);
  }
};

}  // namespace

// The planted operations' table paths, so that their kernels are compiled.
void planted_ifma_paths(std::uint32_t n, MONT_OPS *ops) noexcept { ifma_paths_for<PLANTED_OPS>(n, ops); }

#endif
