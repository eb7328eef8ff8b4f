// SPDX-License-Identifier: Apache-2.0
// What the Montgomery files share among themselves (not for the rest of the
// library, which calls rsa/mp_mont.h).
//
// A kernel computes one Montgomery product or square of n-limb numbers
// (r = a b R^-1 mod m, fully reduced) with a caller's scratch array of
// MONT_SCRATCH limbs, so that an exponentiation wipes one scratch area once
// instead of one per product.  r may be a or b.  The kernel for a limb
// count is chosen by mont_kernel() from the count (public) and the
// processor, never from a value; the table it returns holds plain function
// pointers whose call takes the same path for every operand.
#ifndef ORMVALE_RSA_MONT_INTERNAL_H
#define ORMVALE_RSA_MONT_INTERNAL_H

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

struct MONT_KERNEL {
  mont_mul_fn mul;
  mont_sqr_fn sqr;
};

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

// The exponent window for n limbs: 4 bits up to 512-bit moduli, where
// scanning a table of 32 entries costs more than the products it saves,
// else CT_WINDOW.  It depends on the public count only.
inline std::uint32_t mont_window_bits(std::uint32_t n) noexcept { return n * MONT_W <= 512 ? 4 : CT_WINDOW; }

// The window of `win` exponent bits starting at bit `pos` of e (eLimbs
// limbs).  The position is public; the value is secret and only ever used
// through masks.
inline ct_limb mont_window_at(const ct_limb *e, std::uint32_t eLimbs, std::uint32_t pos, std::uint32_t win) noexcept {
  const std::uint32_t li = pos / MONT_W;
  const std::uint32_t off = pos % MONT_W;
  ct_limb v = e[li] >> off;
  if (off > MONT_W - win && li + 1 < eLimbs) v |= static_cast<ct_limb>(e[li + 1] << (MONT_W - off));
  return static_cast<ct_limb>(v & ((ct_limb(1) << win) - 1));
}

// The number of significant bits of a (n limbs).  VARIABLE TIME: for
// public or blinded values only.
inline std::uint32_t mont_bit_length(const ct_limb *a, std::uint32_t n) noexcept {
  for (std::uint32_t i = n; i-- > 0;) {
    if (a[i] != 0) {
      std::uint32_t b = MONT_W;
      while (((a[i] >> (b - 1)) & 1) == 0) --b;
      return i * MONT_W + b;
    }
  }
  return 0;
}

// Square and multiply over the bits of a PUBLIC exponent e below its top
// bit (top = mont_bit_length of e): for each, sqr(), then mul() where the
// bit is set.  The caller starts from the base (or from 1 when top is 0).
template <class Sqr, class Mul>
inline void mont_public_ladder(const ct_limb *e, std::uint32_t top, Sqr sqr, Mul mul) noexcept {
  for (std::uint32_t i = top > 0 ? top - 1 : 0; i-- > 0;) {
    sqr();
    if ((e[i / MONT_W] >> (i % MONT_W)) & 1) mul();
  }
}

// The portable C++ kernels for n limbs: an unrolled instance for the limb
// counts of the RSA sizes, the generic loop for any other count.
MONT_KERNEL mont_portable_kernel(std::uint32_t n) noexcept;
MONT_KERNEL mont_generic_kernel() noexcept;

#if ORMVALE_CT_ADX
// The x86-64 BMI2/ADX product, for the counts that have one (4, 6, 8, 12,
// 16, 24 and 32 limbs): true and *mul filled, else false.
bool mont_adx_mul(std::uint32_t n, mont_mul_fn *mul) noexcept;
// The x86-64 BMI2/ADX square, for the counts that have one (4, 8 and 16 limbs): true
// and *sqr filled, else false.
bool mont_adx_sqr(std::uint32_t n, mont_sqr_fn *sqr) noexcept;
#endif

#if ORMVALE_CT_IFMA
// The dual exponentiation on 52-bit digits with AVX-512 IFMA (as
// mont_exp2, for moduli of one shape), for 8 and 16 limbs: true when it
// ran, false for other counts.  Only for a processor that has IFMA.
bool mont_ifma_exp2(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                    const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t eBits) noexcept;
// mont_exp_public on 52-bit digits, for 16 and 32 limbs: true when it ran.
// With `square` (R'^2 mod m, rsa/mont_ifma.h) given, b and r are plain.
bool mont_ifma_exp_public(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eLimbs, const MONT_MODULUS *mm,
                          const ct_limb *square) noexcept;
// mont_exp2_public on 52-bit digits, for 8 and 16 limbs: true when it ran.
bool mont_ifma_exp2_public(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2, const ct_limb *b2,
                           const MONT_MODULUS *mm2, const ct_limb *e, std::uint32_t eLimbs) noexcept;
#endif
#if ORMVALE_CT_LIMB64 && defined(ORMVALE_TEST_SEAMS)
// The same steps on plain arrays (test builds only).
bool mont_ifma_exp2_emulated(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                             const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2,
                             std::uint32_t eBits) noexcept;
bool mont_ifma_exp_public_emulated(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eLimbs,
                                   const MONT_MODULUS *mm, const ct_limb *square) noexcept;
bool mont_ifma_exp2_public_emulated(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2,
                                    const ct_limb *b2, const MONT_MODULUS *mm2, const ct_limb *e,
                                    std::uint32_t eLimbs) noexcept;
#endif

// mont_exp2 on 52-bit digits when the chosen kernel has that path for
// these moduli: true when it ran.
bool mont_exp2_digits(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                      const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t eBits) noexcept;

// mont_exp_public on 52-bit digits when the chosen kernel has that path
// for this modulus: true when it ran.  With `square` (a function giving
// R'^2 mod m for a digit count) given, b and r are plain numbers.
typedef void mont_square_fn(ct_limb *x, const MONT_MODULUS *mm, std::uint32_t digits);
bool mont_exp_public_digits(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eLimbs,
                            const MONT_MODULUS *mm, mont_square_fn *square = nullptr) noexcept;

#if defined(ORMVALE_TEST_SEAMS)
// The carry pass of the 52-bit digits for the tests: digits (the number's
// d digits, zero-padded to whole vectors) from unreduced 64-bit lanes
// (zero-padded alike) of a number below 2^(52 d), for d = 10, 20 or 40;
// false for other counts.  The native one only on a processor with IFMA.
#if ORMVALE_CT_IFMA
bool mont_ifma_normalise(std::uint64_t *digits, const std::uint64_t *lanes, std::uint32_t d) noexcept;
#endif
#if ORMVALE_CT_LIMB64
bool mont_ifma_normalise_emulated(std::uint64_t *digits, const std::uint64_t *lanes, std::uint32_t d) noexcept;
#endif
#endif

// mont_exp2_public on 52-bit digits when the chosen kernel has that path
// for these moduli: true when it ran.
bool mont_exp2_public_digits(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2, const ct_limb *b2,
                             const MONT_MODULUS *mm2, const ct_limb *e, std::uint32_t eLimbs) noexcept;

// x = R'^2 mod m for the 52-bit form of `digits` digits (rsa/mont_ifma.h),
// for a PUBLIC modulus (variable time), from mm's R^2 mod m.
void mont_public_square(ct_limb *x, const MONT_MODULUS *mm, std::uint32_t digits) noexcept;

// The kernel that runs for n limbs on this processor.
MONT_KERNEL mont_kernel(std::uint32_t n) noexcept;

// The modulus's product and square through its kernel, with scratch t.
// The part of the set-up that mont_setup and mont_setup_public share: the
// modulus copied (zero above limbs), rr and one cleared, -m^-1 mod 2^W.
void mont_setup_start(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs) noexcept;
// x = 2 x mod m for x < m over n limbs, in constant time.  t: n scratch
// limbs.
void mont_double_mod(ct_limb *x, const ct_limb *m, std::uint32_t n, ct_limb *t) noexcept;

void mont_mul_t(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm, ct_limb *t) noexcept;
void mont_sqr_t(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm, ct_limb *t) noexcept;

#endif
