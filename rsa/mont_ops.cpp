// SPDX-License-Identifier: Apache-2.0
// A modulus's Montgomery constants, and the single operations on it: the
// product and the square, the conversions into and out of Montgomery
// form, the reduction of a longer number, modular sum and difference.
//
// Contract (rsa/mp_mont.h): constant time in every value, the limb counts
// public; each wipes its own scratch.  mont_setup never divides: R mod m by
// doublings with a masked subtraction, R^2 mod m by more doublings and
// Montgomery squarings.
#include "common/wipe.h"
#include "rsa/ct.h"
#include "rsa/mont_kernel.h"
#include "rsa/mont_setup.h"

namespace {

constexpr std::uint32_t W = MONT_W;

}  // namespace

void mont_double_mod(ct_limb *x, const ct_limb *m, std::uint32_t n, ct_limb *t) noexcept {
  ct_limb carry = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const ct_limb v = x[j];
    t[j] = static_cast<ct_limb>((v << 1) | carry);
    carry = v >> (W - 1);
  }
  mont_final_sub_inline(x, t, carry, m, n);
}

void mont_setup_start(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs) noexcept {
  const std::uint32_t n = limbs;
  mm->limbs = n;
  for (std::uint32_t j = 0; j < CT_MAX_LIMBS; ++j) {
    mm->m[j] = j < n ? m[j] : 0;
    mm->rr[j] = 0;
    mm->one[j] = 0;
  }
  // m^-1 mod 2^W by Newton's iteration: m m = 1 mod 8 for odd m, and each
  // step doubles the number of correct low bits (3, 6, 12, 24, 48, 96).
  ct_limb inv = m[0];
  for (int i = 0; i < 5; ++i) inv = static_cast<ct_limb>(inv * (2 - m[0] * inv));
  mm->m0inv = static_cast<ct_limb>(ct_limb(0) - inv);
  mm->ops = mont_ops_for(n);
}

void mont_setup(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs) noexcept {
  const std::uint32_t n = limbs;
  mont_setup_start(mm, m, n);

  // x = 2^(W (n - 1)), which is below m unless m = 1 (n = 1); then W
  // doublings give R mod m.  With W n = j0 2^tz (j0 odd), j0 more doublings
  // give 2^(W n + j0), and tz Montgomery squarings (2^a -> 2^(2a - W n))
  // give 2^(2 W n) = R^2 mod m.
  ct_limb t[MONT_SCRATCH];
  ct_limb *x = mm->one;
  // A modulus with its top bit set (every RSA prime of a whole number of
  // limbs) has R mod m = R - m.  That bit is declassified: it is the
  // modulus's bit length, which the key's format shows for every real key.
  ct_limb top_bit = m[n - 1] >> (W - 1);
  CT_DECLASSIFY(&top_bit, sizeof top_bit);
  if (top_bit != 0) {
    ct_limb borrow = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      const ct_wide d = static_cast<ct_wide>(0) - m[j] - borrow;
      x[j] = mont_lo(d);
      borrow = mont_hi(d) & 1;
    }
  } else {
    for (std::uint32_t j = 0; j < n; ++j) t[j] = 0;
    t[n - 1] = 1;
    mont_final_sub(x, t, 0, mm->m, n);  // only m = 1 changes it
    for (std::uint32_t i = 0; i < W; ++i) mont_double_mod(x, mm->m, n, t);
  }
  std::uint32_t tz = 0;
  std::uint32_t j0 = W * n;
  while (j0 % 2 == 0) {
    j0 /= 2;
    ++tz;
  }
  ct_limb *y = mm->rr;
  for (std::uint32_t j = 0; j < n; ++j) y[j] = x[j];
  for (std::uint32_t i = 0; i < j0; ++i) mont_double_mod(y, mm->m, n, t);
  for (std::uint32_t i = 0; i < tz; ++i) mont_sqr_t(y, y, mm, t);
  secure_wipe(t, sizeof t);
}

void mont_mul(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept {
  ct_limb t[MONT_SCRATCH];
  mont_mul_t(r, a, b, mm, t);
  secure_wipe(t, sizeof t);
}

void mont_sqr(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept {
  ct_limb t[MONT_SCRATCH];
  mont_sqr_t(r, a, mm, t);
  secure_wipe(t, sizeof t);
}

void mont_to(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept { mont_mul(r, a, mm->rr, mm); }

void mont_from(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept {
  ct_limb unit[CT_MAX_LIMBS] = {1};
  mont_mul(r, a, unit, mm);
}

void mont_reduce(ct_limb *r, const ct_limb *a, std::uint32_t a_limbs, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  ct_limb t[MONT_SCRATCH];
  ct_limb y[CT_MAX_LIMBS];
  ct_limb chunk[CT_MAX_LIMBS];
  for (std::uint32_t j = 0; j < n; ++j) y[j] = 0;
  const std::uint32_t blocks = (a_limbs + n - 1) / n;
  // m's top bit, its bit length: public, as mont_setup says.
  ct_limb top_bit = mm->m[n - 1] >> (MONT_W - 1);
  CT_DECLASSIFY(&top_bit, sizeof top_bit);
  // Horner's rule in base R: with y = V R mod m for the value V of the
  // blocks so far, the next block c gives y R + c R = (V R + c) R.
  // The top block starts y, with no product of the zero before it.
  for (std::uint32_t blk = blocks; blk-- > 0;) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t idx = blk * n + j;
      chunk[j] = idx < a_limbs ? a[idx] : 0;
    }
    if (blk + 1 < blocks && top_bit != 0) {
      // c < R < 2m: one masked subtraction gives c mod m, and then
      // (V R + c) R = (y + c mod m) R^2 R^-1, one product for the block.
      mont_final_sub(t, chunk, 0, mm->m, n);
      mont_add(y, y, t, mm);
      mont_mul_t(y, y, mm->rr, mm, t);
      continue;
    }
    if (blk + 1 < blocks) mont_mul_t(y, y, mm->rr, mm, t);
    mont_mul_t(chunk, chunk, mm->rr, mm, t);  // c < R and R^2 mod m < m
    mont_add(y, y, chunk, mm);
  }
  for (std::uint32_t j = 0; j < n; ++j) r[j] = y[j];
  secure_wipe(t, sizeof t);
  secure_wipe(y, sizeof y);
  secure_wipe(chunk, sizeof chunk);
}

void mont_add(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  ct_limb s[CT_MAX_LIMBS];
  const ct_limb carry = ct_add(s, a, b, n);
  mont_final_sub(r, s, carry, mm->m, n);
  secure_wipe(s, sizeof s);
}

void mont_subm(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  const ct_limb borrow = ct_sub(r, a, b, n);
  const ct_limb mask = static_cast<ct_limb>(ct_limb(0) - ct_barrier(borrow));
  ct_limb carry = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    ct_wide s = static_cast<ct_wide>(r[j]) + (mm->m[j] & mask) + carry;
    r[j] = mont_lo(s);
    carry = mont_hi(s);
  }
}
