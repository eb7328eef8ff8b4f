// SPDX-License-Identifier: Apache-2.0
// Conversions between 64-bit limbs and 52-bit digits, and the factor into
// the 52-bit Montgomery form (rsa/mont_ifma.h).  Every loop and shift
// depends on the counts only.
#include "rsa/mont_ifma.h"

#include "rsa/mont_kernel.h"

#if ORMVALE_CT_LIMB64

void ifma_to_digits(std::uint64_t *d, std::uint32_t lanes, const ct_limb *x, std::uint32_t n) noexcept {
  const std::uint32_t bits = MONT_W * n;
  for (std::uint32_t j = 0; j < lanes; ++j) {
    const std::uint32_t pos = IFMA_DIGIT_BITS * j;
    std::uint64_t v = 0;
    if (pos < bits) {
      const std::uint32_t li = pos / MONT_W;
      const std::uint32_t off = pos % MONT_W;
      v = x[li] >> off;
      if (off > MONT_W - IFMA_DIGIT_BITS && li + 1 < n) v |= x[li + 1] << (MONT_W - off);
    }
    d[j] = v & IFMA_DIGIT_MASK;
  }
}

ct_limb ifma_from_digits(ct_limb *x, std::uint32_t n, const std::uint64_t *d, std::uint32_t digit_count) noexcept {
  ct_wide acc = 0;
  std::uint32_t held = 0;  // bits in acc
  std::uint32_t k = 0;
  for (std::uint32_t j = 0; j < digit_count; ++j) {
    acc |= static_cast<ct_wide>(d[j]) << held;
    held += IFMA_DIGIT_BITS;
    if (held >= MONT_W && k < n) {
      x[k++] = mont_lo(acc);
      acc >>= MONT_W;
      held -= MONT_W;
    }
  }
  while (k < n) {
    x[k++] = mont_lo(acc);
    acc >>= MONT_W;
  }
  return mont_lo(acc);
}

void ifma_entry_factor(ct_limb *x, const MONT_MODULUS *mm, std::uint32_t digit_count) noexcept {
  // R'^2 / R = R 2^(2 s) with s = 52 digit_count - W n below W n: one product of
  // R^2 mod m with 2^(2 s).
  const std::uint32_t n = mm->limbs;
  const std::uint32_t shift = 2 * (IFMA_DIGIT_BITS * digit_count - MONT_W * n);
  ct_limb f[CT_MAX_LIMBS] = {};
  f[shift / MONT_W] = ct_limb(1) << (shift % MONT_W);
  mont_mul(x, mm->rr, f, mm);
}

#endif
