// SPDX-License-Identifier: Apache-2.0
// Conversions, copies, additions, shifts and comparisons: the operations
// that run over the whole digit count they are given.

// One of the variable-time family's own files (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include "rsa/mp.h"

void mp_decode(mp_digit *a, std::uint32_t digits, const std::uint8_t *b, std::uint32_t len) noexcept {
  // From the last byte backwards: byte j from the end goes into digit j / 4
  // at bit 8 * (j % 4).  Leading bytes beyond 4 * digits are ignored.
  std::uint32_t j = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    mp_digit x = 0;
    for (std::uint32_t shift = 0; shift < 32 && j < len; shift += 8, ++j) {
      x |= static_cast<mp_digit>(b[len - 1 - j]) << shift;
    }
    a[i] = x;
  }
}

void mp_encode(std::uint8_t *b, std::uint32_t len, const mp_digit *a, std::uint32_t digits) noexcept {
  // Exactly len bytes, from the last one backwards; the number is taken
  // modulo 2^(8 len), and bytes above its last digit are zero.
  std::uint32_t j = 0;
  for (std::uint32_t i = 0; i < digits && j < len; ++i) {
    const mp_digit x = a[i];
    for (std::uint32_t shift = 0; shift < 32 && j < len; shift += 8, ++j) {
      b[len - 1 - j] = static_cast<std::uint8_t>(x >> shift);
    }
  }
  for (; j < len; ++j) b[len - 1 - j] = 0;
}

void mp_copy(mp_digit *a, const mp_digit *b, std::uint32_t digits) noexcept {
  for (std::uint32_t i = 0; i < digits; ++i) a[i] = b[i];
}

void mp_zero(mp_digit *a, std::uint32_t digits) noexcept {
  for (std::uint32_t i = 0; i < digits; ++i) a[i] = 0;
}

mp_digit mp_add(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept {
  // Each digit reads b[i] and c[i] before writing a[i], so a may be b or c.
  mp_digit carry = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    const mp_digit x = b[i] + carry;
    carry = x < carry ? 1u : 0u;
    const mp_digit y = x + c[i];
    carry += y < x ? 1u : 0u;
    a[i] = y;
  }
  return carry;
}

mp_digit mp_sub(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept {
  mp_digit borrow = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    const mp_digit x = b[i] - borrow;
    borrow = x > b[i] ? 1u : 0u;
    const mp_digit y = x - c[i];
    borrow += y > x ? 1u : 0u;
    a[i] = y;
  }
  return borrow;
}

mp_digit mp_shl(mp_digit *a, const mp_digit *b, std::uint32_t c, std::uint32_t digits) noexcept {
  if (c >= 32) return 0;
  mp_digit carry = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    const mp_digit x = b[i];
    a[i] = (x << c) | carry;
    carry = c == 0 ? 0 : x >> (32 - c);
  }
  return carry;
}

mp_digit mp_shr(mp_digit *a, const mp_digit *b, std::uint32_t c, std::uint32_t digits) noexcept {
  if (c >= 32) return 0;
  mp_digit carry = 0;
  for (std::uint32_t i = digits; i-- > 0;) {
    const mp_digit x = b[i];
    a[i] = (x >> c) | carry;
    carry = c == 0 ? 0 : x << (32 - c);
  }
  return carry;
}

std::int32_t mp_cmp(const mp_digit *a, const mp_digit *b, std::uint32_t digits) noexcept {
  for (std::uint32_t i = digits; i-- > 0;) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

std::uint32_t mp_digit_count(const mp_digit *a, std::uint32_t digits) noexcept {
  std::uint32_t n = digits;
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

std::uint32_t mp_digit_bits(mp_digit x) noexcept {
  std::uint32_t n = 0;
  while (x != 0) {
    x >>= 1;
    ++n;
  }
  return n;
}
