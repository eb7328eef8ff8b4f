// SPDX-License-Identifier: Apache-2.0
// Division: schoolbook long division on normalised operands (Knuth,
// TAOCP vol. 2, 4.3.1, algorithm D), with an estimate that never exceeds
// the true quotient digit and a correction loop that only counts upwards.

// One of the variable-time family's own files (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include "rsa/mp.h"

namespace {
constexpr std::uint32_t DIVIDEND_DIGITS = 2 * MP_MAX_DIGITS + 1;  // + the normalising shift's digit
constexpr std::uint32_t QUOTIENT_DIGITS = 2 * MP_MAX_DIGITS;
}  // namespace

void mp_digit_div(mp_digit *q, const mp_digit b[2], mp_digit c) noexcept {
  // Exact in 64 bits; with b[1] < c the quotient fits in one digit.
  const std::uint64_t x = (static_cast<std::uint64_t>(b[1]) << 32) | b[0];
  *q = static_cast<mp_digit>(x / c);
}

void mp_div(mp_digit *a, mp_digit *b, const mp_digit *c, std::uint32_t c_digits, const mp_digit *d,
            std::uint32_t d_digits) noexcept {
  const std::uint32_t n = mp_digit_count(d, d_digits);
  if (n == 0) {
    // Division by zero has no quotient; answer 0 and 0 rather than leave
    // the destinations as they were (or hand back the dividend, which may
    // be secret, as a "remainder").
    mp_zero(a, c_digits);
    mp_zero(b, d_digits);
    return;
  }

  // Normalise so that the divisor's top digit has bit 31 set; the bits that
  // leave the dividend's top digit go into one extra digit.
  mp_digit cc[DIVIDEND_DIGITS];
  mp_digit dd[MP_MAX_DIGITS];
  const std::uint32_t s = 32 - mp_digit_bits(d[n - 1]);
  mp_zero(cc, n);
  cc[c_digits] = mp_shl(cc, c, s, c_digits);
  mp_shl(dd, d, s, n);
  const mp_digit t = dd[n - 1];

  // a is written only after c and d have been read, so either may be a.
  mp_zero(a, c_digits);
  for (std::uint32_t i = c_digits + 1; i-- > n;) {
    // Quotient digit for position i - n: estimate from the top two working
    // digits divided by t + 1, which cannot overestimate.  The working top
    // digit never exceeds t, so the estimate fits in one digit.
    mp_digit *w = &cc[i - n];
    mp_digit q;
    if (t == 0xFFFFFFFFu) {
      q = cc[i];  // t + 1 = 2^32
    } else {
      const mp_digit top[2] = {cc[i - 1], cc[i]};
      mp_digit_div(&q, top, t + 1);
    }
    cc[i] -= mp_sub_digit_mul(w, w, q, dd, n);
    // The estimate is short by a few units at most: count them up.
    while (cc[i] != 0 || mp_cmp(w, dd, n) >= 0) {
      ++q;
      cc[i] -= mp_sub(w, w, dd, n);
    }
    a[i - n] = q;
  }

  // The remainder is what is left of the working dividend, shifted back.
  mp_zero(b, d_digits);
  mp_shr(b, cc, s, n);

  mem_fill(cc, 0, sizeof cc);
  mem_fill(dd, 0, sizeof dd);
}

void mp_mod(mp_digit *a, const mp_digit *b, std::uint32_t b_digits, const mp_digit *c,
            std::uint32_t c_digits) noexcept {
  mp_digit q[QUOTIENT_DIGITS];
  mp_div(q, a, b, b_digits, c, c_digits);
  mem_fill(q, 0, sizeof q);
}
