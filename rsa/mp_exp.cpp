// SPDX-License-Identifier: Apache-2.0
// Modular products and powers.

// One of the variable-time family's own files (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include "rsa/mp.h"

namespace {
constexpr std::uint32_t PRODUCT_DIGITS = 2 * MP_MAX_DIGITS;
}

void mp_mod_mul(mp_digit *a, const mp_digit *b, const mp_digit *c, const mp_digit *d, std::uint32_t digits) noexcept {
  // The product is formed in its own array, so a may be b, c or both
  // (a square).
  mp_digit t[PRODUCT_DIGITS];
  mp_mul(t, b, c, digits);
  mp_mod(a, t, 2 * digits, d, digits);
  mem_fill(t, 0, sizeof t);
}

void mp_mod_exp(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t c_digits, const mp_digit *d,
                std::uint32_t d_digits) noexcept {
  // Left to right over the exponent, two bits at a time, with the powers
  // b, b^2 and b^3 precomputed.  Every product is reduced at once.
  mp_digit power[3][MP_MAX_DIGITS];
  mp_digit t[MP_MAX_DIGITS];
  mp_copy(power[0], b, d_digits);
  mp_mod_mul(power[1], power[0], b, d, d_digits);
  mp_mod_mul(power[2], power[1], b, d, d_digits);

  // t = 1, and it is never reduced on its own: an exponent of 0 gives 1
  // even for a modulus of 1.
  mp_zero(t, d_digits);
  t[0] = 1;

  const std::uint32_t n = mp_digit_count(c, c_digits);
  for (std::uint32_t i = n; i-- > 0;) {
    mp_digit e = c[i];
    std::uint32_t pairs = 16;
    if (i == n - 1) {
      // Leading 00 pairs of the top digit (which is not 0) are skipped;
      // those of the lower digits are not.
      while ((e & 0xC0000000u) == 0) {
        e <<= 2;
        --pairs;
      }
    }
    for (; pairs > 0; --pairs, e <<= 2) {
      mp_mod_mul(t, t, t, d, d_digits);
      mp_mod_mul(t, t, t, d, d_digits);
      const mp_digit s = e >> 30;
      if (s != 0) mp_mod_mul(t, t, power[s - 1], d, d_digits);
    }
  }

  mp_copy(a, t, d_digits);
  mem_fill(power, 0, sizeof power);
  mem_fill(t, 0, sizeof t);
}
