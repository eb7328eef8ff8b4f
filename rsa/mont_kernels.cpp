// SPDX-License-Identifier: Apache-2.0
// The portable Montgomery kernels: product and square of n-limb numbers by
// product scanning, with the reduction folded into the same columns.
//
// Contract: r = a b R^-1 mod m (r = a^2 R^-1 mod m), fully reduced, for
// a b < m R; r may be a or b; t is MONT_SCRATCH limbs of scratch that the
// caller wipes.  Constant time: the instructions and the addresses depend
// on n only.  The kernels are templates over the limb count N so that the
// compiler unrolls them for the counts of the RSA sizes; N = 0 is the
// generic kernel whose count comes at run time, built in
// mont_kernel_generic.cpp without the unrolling.

// Full unrolling of the kernels' loops for the fixed sizes.  GCC needs to be
// asked; Clang unrolls by its own measure and warns on a request it cannot
// honour.
#if defined(__GNUC__) && !defined(__clang__)
#define CT_UNROLL _Pragma("GCC unroll 64")
#else
#define CT_UNROLL
#endif
// The assembler term of mont_kernel_body.h where the kernels are unrolled
// (GCC): the products of 4 to 16 limbs take 3-7 % less time, the squares
// with the assembler fold of their cross products 0-2 %.  In Clang's
// loops it costs 4-15 %.
#if defined(__GNUC__) && !defined(__clang__)
#define CT_ASM_TERM 1
#endif
#include "rsa/mont_kernel_body.h"

namespace {

template <std::uint32_t N>
constexpr MONT_KERNEL kernel_of() {
  return MONT_KERNEL{&mul_k<N>, &sqr_k<N>};
}

}  // namespace

void mont_final_sub(ct_limb *r, const ct_limb *t, ct_limb top, const ct_limb *m, std::uint32_t n) noexcept {
  mont_final_sub_inline(r, t, top, m, n);
}

// The limb counts that RSA uses most get unrolled kernels; any other count
// runs the generic loop.  On 64-bit limbs those are 4, 6, 8, 12 and 16
// (the primes of 512- to 2048-bit keys, and the moduli up to 1024
// bits) and the square of 24; the square of 32 is unrolled in
// mont_kernel_sqr32.cpp, and the products of 24 and 32 limbs, which a
// public operation takes once or twice, keep their column loops in
// mont_kernel_rolled.cpp (the 32-limb one unrolled would be 43 KiB).  On 32-bit limbs on x86 (with the x86 term of
// mont_kernel_body.h) 8, 12, 16 and 32, the primes of 512- to 2048-bit keys
// but 1536, while the moduli's counts keep the loop; elsewhere on 32-bit
// limbs only 8, since the larger unrolled kernels outgrow the instruction
// cache there.
MONT_KERNEL mont_portable_kernel(std::uint32_t n) noexcept {
  switch (n) {
    case 8: return kernel_of<8>();
#if ORMVALE_CT_LIMB64
    case 4: return kernel_of<4>();
    case 6: return kernel_of<6>();
    case 12: return kernel_of<12>();
    case 16: return kernel_of<16>();
    case 24: return MONT_KERNEL{mont_rolled_mul(24), &sqr_k<24>};
    case 32: return MONT_KERNEL{mont_rolled_mul(32), mont_unrolled_sqr32()};
#elif CT_MAC_X86
    case 12: return kernel_of<12>();
    case 16: return kernel_of<16>();
    case 32: return kernel_of<32>();
#endif
    default: return mont_generic_kernel();
  }
}
