// SPDX-License-Identifier: Apache-2.0
// Digit products and multiplication.
//
// The two-digit product of two digits is formed exactly in a 64-bit
// integer; (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1, so a product plus two
// digits (an addend and a running carry) never overflows it.

// One of the variable-time family's own files (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include "rsa/mp.h"

namespace {
constexpr std::uint32_t PRODUCT_DIGITS = 2 * MP_MAX_DIGITS;
}

void mp_digit_mul(mp_digit r[2], mp_digit b, mp_digit c) noexcept {
  const std::uint64_t p = static_cast<std::uint64_t>(b) * c;
  r[0] = static_cast<mp_digit>(p);
  r[1] = static_cast<mp_digit>(p >> 32);
}

mp_digit mp_add_digit_mul(mp_digit *a, const mp_digit *b, mp_digit c, const mp_digit *d,
                          std::uint32_t digits) noexcept {
  // Callers use it in place (a is b), where a zero multiplier leaves a as
  // it is.
  if (c == 0) return 0;
  mp_digit carry = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(c) * d[i] + b[i] + carry;
    a[i] = static_cast<mp_digit>(t);
    carry = static_cast<mp_digit>(t >> 32);
  }
  return carry;
}

mp_digit mp_sub_digit_mul(mp_digit *a, const mp_digit *b, mp_digit c, const mp_digit *d,
                          std::uint32_t digits) noexcept {
  if (c == 0) return 0;
  mp_digit borrow = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    // c d[i] + borrow <= 2^64 - 2^32: its high digit plus the one wrap of
    // the subtraction below still fits in a digit.
    const std::uint64_t t = static_cast<std::uint64_t>(c) * d[i] + borrow;
    const mp_digit low = static_cast<mp_digit>(t);
    const mp_digit x = b[i] - low;
    borrow = static_cast<mp_digit>(t >> 32) + (x > b[i] ? 1u : 0u);
    a[i] = x;
  }
  return borrow;
}

void mp_mul(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept {
  // Schoolbook product over the significant digits of both factors, built
  // in its own array so that a may be b or c.
  mp_digit t[PRODUCT_DIGITS];
  mp_zero(t, 2 * digits);
  const std::uint32_t nb = mp_digit_count(b, digits);
  const std::uint32_t nc = mp_digit_count(c, digits);
  for (std::uint32_t i = 0; i < nb; ++i) {
    // Row i ends at digit i + nc - 1; digit i + nc is still 0 here.
    t[i + nc] += mp_add_digit_mul(&t[i], &t[i], b[i], c, nc);
  }
  mp_copy(a, t, 2 * digits);
  mem_fill(t, 0, sizeof t);
}
