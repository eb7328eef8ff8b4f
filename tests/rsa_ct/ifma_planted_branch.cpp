// SPDX-License-Identifier: Apache-2.0
// The native IFMA kernels as shipped (rsa/mont_ifma_native.cpp), once more
// with a planted branch: the table scan's comparison of each index with
// the secret window is taken as a jump.  Compiled, never linked: the CTest
// test rsa_ct.ifma_guard_planted_branch runs the guard (ifma_guard.py)
// over this object, which it must reject.
#include "rsa/mont_ifma_native.cpp"

#if ORMVALE_CT_IFMA

namespace {

struct PLANTED_OPS : NativeOps {
  IFMA_OP Pick pick_if_equal(std::uint32_t i, ct_limb x) noexcept {
    // The empty statement keeps the jump: the compiler may not turn it
    // into a conditional move.
    if (i == x) __asm__ volatile("" ::: "memory");
    return NativeOps::pick_if_equal(i, x);
  }
};

}  // namespace

bool planted_ifma_exp2(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                       const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t e_bits) noexcept {
  return ifma_exp2_for<PLANTED_OPS>(r1, b1, e1, mm1, r2, b2, e2, mm2, e_bits);
}

#endif
