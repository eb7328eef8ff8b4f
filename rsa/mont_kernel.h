// SPDX-License-Identifier: Apache-2.0
// The Montgomery kernels and the table that a modulus's set-up fills with
// them (for the Montgomery files; the rest of the library calls
// rsa/mp_mont.h).
//
// A kernel computes one Montgomery product or square of n-limb numbers
// (r = a b R^-1 mod m, fully reduced, for a b < m R) with a caller's
// scratch array of MONT_SCRATCH limbs, so that an exponentiation wipes one
// scratch area once instead of one per product.  r may be a or b.  Its call
// takes the same path for every operand.
//
// MONT_OPS is the table: the kernel for the modulus's limb count and the
// 52-bit-digit exponentiations that exist for it (null where none does).
// rsa/mont_dispatch.cpp chooses it once per limb count from the processor,
// ORMVALE_CPU (rsa/cpu_mask.h) and the count, never from a value, and
// mont_setup / mont_setup_public store it in MONT_MODULUS::ops.
#ifndef ORMVALE_RSA_MONT_KERNEL_H
#define ORMVALE_RSA_MONT_KERNEL_H

#include <cstdint>

#include "rsa/ct.h"
#include "rsa/mp_mont.h"

constexpr std::uint32_t MONT_W = CT_LIMB_BITS;
constexpr std::uint32_t MONT_SCRATCH = 2 * CT_MAX_LIMBS + 2;

inline ct_limb mont_lo(ct_wide x) noexcept { return static_cast<ct_limb>(x); }
inline ct_limb mont_hi(ct_wide x) noexcept { return static_cast<ct_limb>(x >> MONT_W); }

typedef void (*mont_mul_fn)(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0,
                            std::uint32_t n, ct_limb *t);
typedef void (*mont_sqr_fn)(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t n, ct_limb *t);

// The exponentiations on 52-bit digits (rsa/mont_ifma.h), with the
// contracts of the rsa/mp_mont.h functions they stand in for: mont_exp2
// (both moduli of the table's count), mont_exp_public (with `square`,
// R'^2 mod m, given, b and r are plain numbers instead of Montgomery
// forms), mont_exp2_public (both moduli of the table's count).
typedef void (*mont_exp2_fn)(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                             const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t e_bits);
typedef void (*mont_exp_public_fn)(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t e_limbs,
                                   const MONT_MODULUS *mm, const ct_limb *square);
typedef void (*mont_exp2_public_fn)(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2,
                                    const ct_limb *b2, const MONT_MODULUS *mm2, const ct_limb *e,
                                    std::uint32_t e_limbs);

// A product and a square for one limb count.
struct MONT_KERNEL {
  mont_mul_fn mul;
  mont_sqr_fn sqr;
};

// The table of one limb count, chosen at set-up.
struct MONT_OPS {
  mont_mul_fn mul;
  mont_sqr_fn sqr;
  mont_exp2_fn exp2_digits;                // null where the count has no such path
  mont_exp_public_fn exp_public_digits;    // null likewise
  mont_exp2_public_fn exp2_public_digits;  // null likewise
  std::int32_t kernel;                     // the MONT_KERNEL_* family it was chosen from
};

// The table for n limbs (at most CT_MAX_LIMBS) under the current choice.
const MONT_OPS *mont_ops_for(std::uint32_t n) noexcept;

// The modulus's product and square through its table's kernel, with
// scratch t.
inline void mont_mul_t(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  mm->ops->mul(r, a, b, mm->m, mm->m0inv, mm->limbs, t);
}
inline void mont_sqr_t(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  mm->ops->sqr(r, a, mm->m, mm->m0inv, mm->limbs, t);
}

// r = t - m when t (n limbs and the bit `top` above them) is at least m,
// else t; t < 2m.  Masked: the same instructions for every value.  r must
// not overlap t (t is read again after r is written); it may be an operand
// of the product that is no longer read.
void mont_final_sub(ct_limb *r, const ct_limb *t, ct_limb top, const ct_limb *m, std::uint32_t n) noexcept;
// The same, for the kernels to inline with a constant n.
inline void mont_final_sub_inline(ct_limb *r, const ct_limb *t, ct_limb top, const ct_limb *m,
                                  std::uint32_t n) noexcept {
  ct_limb borrow = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    ct_wide s = static_cast<ct_wide>(t[j]) - m[j] - borrow;
    r[j] = mont_lo(s);
    borrow = mont_hi(s) & 1;
  }
  const ct_limb use_diff = ct_mask_nonzero(static_cast<ct_limb>(top | (borrow ^ 1)));
  // r holds t - m; put t back where the difference is not wanted.
  for (std::uint32_t j = 0; j < n; ++j) r[j] = ct_select(use_diff, r[j], t[j]);
}

// The portable C++ kernels for n limbs: an unrolled instance for the limb
// counts of the RSA sizes, the generic loop for any other count.
MONT_KERNEL mont_portable_kernel(std::uint32_t n) noexcept;
MONT_KERNEL mont_generic_kernel() noexcept;
#if ORMVALE_CT_LIMB64
// The portable product of n = 24 or 32 limbs with its column loops kept
// (mont_kernel_rolled.cpp), and the square of 32 limbs unrolled with the
// x86-64 assembler term (mont_kernel_sqr32.cpp).
mont_mul_fn mont_rolled_mul(std::uint32_t n) noexcept;
mont_sqr_fn mont_unrolled_sqr32() noexcept;
#endif

#if ORMVALE_CT_ADX
// The x86-64 BMI2/ADX product, for the counts that have one (4, 6, 8, 12,
// 16, 24 and 32 limbs): true and *mul filled, else false.
bool mont_adx_mul(std::uint32_t n, mont_mul_fn *mul) noexcept;
// The x86-64 BMI2/ADX square, for the counts that have one (4, 8 and 16
// limbs): true and *sqr filled, else false.
bool mont_adx_sqr(std::uint32_t n, mont_sqr_fn *sqr) noexcept;
// Whether the exponentiations' table scan may use AVX2: the processor has
// it with the vector state saved by the operating system (CPUID leaf 7,
// EBX bit 5; XCR0 bits 1 and 2) and ORMVALE_CPU leaves it (~avx2).  Asked
// once.
bool mont_cpu_avx2() noexcept;
#endif

#endif
