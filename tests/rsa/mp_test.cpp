// SPDX-License-Identifier: Apache-2.0
// Known answers and contracts of the arithmetic: byte conversions, carries,
// shifts, digit operations, the division's zero divisor and the power's
// small exponents.

// A test of the variable-time family (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rsa/mp.h"

namespace {
constexpr mp_digit kSentinel = 0xA5A5A5A5u;

TEST(MpDecode, TakesBytesFromTheEndAndZeroFillsTheRest) {
  const std::uint8_t b[] = {0x01, 0x02, 0x03};
  mp_digit a[3] = {kSentinel, kSentinel, kSentinel};
  mp_decode(a, 2, b, sizeof b);
  EXPECT_EQ(a[0], 0x00010203u);
  EXPECT_EQ(a[1], 0u);
  EXPECT_EQ(a[2], kSentinel);  // nothing at or beyond the count

  mp_decode(a, 2, b, 0);
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[1], 0u);
}

TEST(MpDecode, IgnoresLeadingBytesBeyondTheCapacity) {
  // 300 bytes into 65 digits (260 bytes): the first 40 bytes are dropped.
  std::uint8_t b[300];
  for (unsigned i = 0; i < sizeof b; ++i) b[i] = i < 40 ? 0xFF : static_cast<std::uint8_t>(i % 251);
  mp_digit a[MP_MAX_DIGITS], tail[MP_MAX_DIGITS];
  mp_decode(a, MP_MAX_DIGITS, b, sizeof b);
  mp_decode(tail, MP_MAX_DIGITS, b + 40, 260);
  EXPECT_EQ(0, memcmp(a, tail, sizeof a));
  EXPECT_EQ(a[MP_MAX_DIGITS - 1], 0x28292A2Bu);  // bytes 40..43
  EXPECT_EQ(a[0], 0x2D2E2F30u);                  // bytes 296..299 (mod 251)
}

TEST(MpEncode, PadsWithZerosOrTruncatesToExactlyLenBytes) {
  const mp_digit a[] = {0x01020304u};
  std::uint8_t out[7] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  mp_encode(out, 6, a, 1);
  const std::uint8_t want6[] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xEE};
  EXPECT_EQ(0, memcmp(out, want6, 7));

  std::uint8_t two[3] = {0xEE, 0xEE, 0xEE};
  mp_encode(two, 2, a, 1);
  EXPECT_EQ(two[0], 0x03);
  EXPECT_EQ(two[1], 0x04);
  EXPECT_EQ(two[2], 0xEE);
}

TEST(MpAddSub, CarryAndBorrowOutOfTheTopDigit) {
  mp_digit a = 0xFFFFFFFFu, one = 1, zero = 0, r = kSentinel;
  EXPECT_EQ(mp_add(&r, &a, &one, 1), 1u);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(mp_sub(&r, &zero, &one, 1), 1u);
  EXPECT_EQ(r, 0xFFFFFFFFu);
  // Over 0 digits nothing is written and there is no carry.
  r = kSentinel;
  EXPECT_EQ(mp_add(&r, &a, &one, 0), 0u);
  EXPECT_EQ(r, kSentinel);
}

TEST(MpShift, ZeroCopiesAndThirtyTwoOrMoreWritesNothing) {
  const mp_digit b[2] = {0x89ABCDEFu, 0x80000001u};
  mp_digit a[2] = {kSentinel, kSentinel};
  EXPECT_EQ(mp_shl(a, b, 0, 2), 0u);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  for (std::uint32_t c : {32u, 33u, 0xFFFFFFFFu}) {
    mp_digit untouched[2] = {kSentinel, kSentinel};
    EXPECT_EQ(mp_shl(untouched, b, c, 2), 0u);
    EXPECT_EQ(mp_shr(untouched, b, c, 2), 0u);
    EXPECT_EQ(untouched[0], kSentinel);
    EXPECT_EQ(untouched[1], kSentinel);
  }
  // The bits shifted out come back in the low (shl) or top (shr) bits.
  EXPECT_EQ(mp_shl(a, b, 4, 2), 0x8u);
  EXPECT_EQ(a[0], 0x9ABCDEF0u);
  EXPECT_EQ(a[1], 0x00000018u);
  EXPECT_EQ(mp_shr(a, b, 4, 2), 0xF0000000u);
  EXPECT_EQ(a[0], 0x189ABCDEu);
  EXPECT_EQ(a[1], 0x08000000u);
}

TEST(MpCount, ComparisonCountAndBitLengths) {
  const mp_digit x[3] = {5, 0, 0}, y[3] = {4, 0, 1};
  EXPECT_EQ(mp_cmp(x, y, 0), 0);
  EXPECT_EQ(mp_cmp(x, y, 1), 1);
  EXPECT_EQ(mp_cmp(x, y, 3), -1);
  EXPECT_EQ(mp_digit_count(x, 3), 1u);
  EXPECT_EQ(mp_digit_count(y, 3), 3u);
  const mp_digit zero[2] = {0, 0};
  EXPECT_EQ(mp_digit_count(zero, 2), 0u);
  struct {
    mp_digit x;
    std::uint32_t bits;
  } const cases[] = {{0, 0}, {1, 1}, {2, 2}, {0xFFFF, 16}, {0x10000, 17}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
  for (const auto &c : cases) EXPECT_EQ(mp_digit_bits(c.x), c.bits) << c.x;
}

TEST(MpDigit, ProductAndQuotientKnownAnswers) {
  mp_digit r[2];
  mp_digit_mul(r, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(r[0], 0x00000001u);
  EXPECT_EQ(r[1], 0xFFFFFFFEu);

  // A divisor whose high half is 0xFFFF.
  const mp_digit b[2] = {0, 0xFFFF0000u};
  mp_digit q = 0;
  mp_digit_div(&q, b, 0xFFFF0001u);
  EXPECT_EQ(q, 0xFFFFFFFEu);
  // The largest quotient the precondition b[1] < c allows.
  const mp_digit top[2] = {0xFFFFFFFFu, 0x80000000u};
  mp_digit_div(&q, top, 0x80000001u);
  EXPECT_EQ(q, 0xFFFFFFFFu);
}

TEST(MpDigitMul, ZeroMultiplierReturnsAtOnce) {
  const mp_digit d[2] = {7, 9};
  mp_digit a[2] = {1, 2};
  EXPECT_EQ(mp_add_digit_mul(a, a, 0, d, 2), 0u);
  EXPECT_EQ(mp_sub_digit_mul(a, a, 0, d, 2), 0u);
  EXPECT_EQ(a[0], 1u);
  EXPECT_EQ(a[1], 2u);
  // 0 - 0xFFFFFFFF * 0xFFFFFFFF: the borrow digit is the product's high
  // digit plus one.
  mp_digit z = 0;
  const mp_digit m = 0xFFFFFFFFu;
  EXPECT_EQ(mp_sub_digit_mul(&z, &z, m, &m, 1), 0xFFFFFFFFu);
  EXPECT_EQ(z, 0xFFFFFFFFu);
}

TEST(MpDiv, ZeroDivisorGivesZeroQuotientAndRemainder) {
  const mp_digit c[3] = {1, 2, 3};
  const mp_digit d[2] = {0, 0};
  mp_digit q[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  mp_digit r[3] = {kSentinel, kSentinel, kSentinel};
  mp_div(q, r, c, 3, d, 2);
  EXPECT_EQ(q[0], 0u);
  EXPECT_EQ(q[2], 0u);
  EXPECT_EQ(q[3], kSentinel);
  EXPECT_EQ(r[0], 0u);
  EXPECT_EQ(r[1], 0u);
  EXPECT_EQ(r[2], kSentinel);

  // mp_mod and mp_mod_mul follow, and so a power ends at 0 once it squares.
  mp_digit m[2] = {kSentinel, kSentinel};
  mp_mod(m, c, 3, d, 2);
  EXPECT_EQ(m[0], 0u);
  EXPECT_EQ(m[1], 0u);
  m[0] = m[1] = kSentinel;
  mp_mod_mul(m, c, c, d, 2);
  EXPECT_EQ(m[0], 0u);
  EXPECT_EQ(m[1], 0u);
  const mp_digit e = 3;
  mp_mod_exp(m, c, &e, 1, d, 2);
  EXPECT_EQ(m[0], 0u);
  EXPECT_EQ(m[1], 0u);
  // Over a dividend of 0 digits there is nothing to write but the remainder.
  r[0] = kSentinel;
  mp_div(q, r, c, 0, d, 1);
  EXPECT_EQ(r[0], 0u);
}

TEST(MpDiv, DividendShorterThanDivisor) {
  const mp_digit c[2] = {0x12345678u, 0x9ABCDEF0u};
  const mp_digit d[4] = {1, 2, 3, 0x00000004u};
  mp_digit q[2] = {kSentinel, kSentinel};
  mp_digit r[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  mp_div(q, r, c, 2, d, 4);
  EXPECT_EQ(q[0], 0u);
  EXPECT_EQ(q[1], 0u);
  EXPECT_EQ(r[0], c[0]);
  EXPECT_EQ(r[1], c[1]);
  EXPECT_EQ(r[2], 0u);
  EXPECT_EQ(r[3], 0u);
}

TEST(MpDiv, QuotientAndRemainderMayOverwriteTheOperands) {
  // 0x5_00000007 / 0x2_00000001 = 2 rem 0x1_00000005
  mp_digit c[2] = {7, 5}, d[2] = {1, 2};
  mp_digit r[2];
  mp_div(c, r, c, 2, d, 2);  // quotient over the dividend
  EXPECT_EQ(c[0], 2u);
  EXPECT_EQ(c[1], 0u);
  EXPECT_EQ(r[0], 5u);
  EXPECT_EQ(r[1], 1u);
  mp_digit c2[2] = {7, 5}, q[2];
  mp_div(q, d, c2, 2, d, 2);  // remainder over the divisor
  EXPECT_EQ(q[0], 2u);
  EXPECT_EQ(d[0], 5u);
  EXPECT_EQ(d[1], 1u);
}

TEST(MpModExp, SmallExponents) {
  const mp_digit b[2] = {0xDEADBEEFu, 0x12345678u};  // base above the modulus
  const mp_digit d[2] = {0x9u, 0x1u};                // 2^32 + 9
  const mp_digit zero = 0, one = 1;
  mp_digit a[3] = {kSentinel, kSentinel, kSentinel};

  mp_mod_exp(a, b, &zero, 1, d, 2);
  EXPECT_EQ(a[0], 1u);
  EXPECT_EQ(a[1], 0u);
  EXPECT_EQ(a[2], kSentinel);

  // Exponent 1: the base reduced, as mp_mod gives it.
  mp_digit want[2];
  mp_mod(want, b, 2, d, 2);
  mp_mod_exp(a, b, &one, 1, d, 2);
  EXPECT_EQ(a[0], want[0]);
  EXPECT_EQ(a[1], want[1]);

  // Exponent 0 gives the unreduced 1 even modulo 1; any other gives 0.
  const mp_digit unit = 1;
  mp_mod_exp(a, b, &zero, 0, &unit, 1);
  EXPECT_EQ(a[0], 1u);
  mp_mod_exp(a, b, &one, 1, &unit, 1);
  EXPECT_EQ(a[0], 0u);
}

TEST(MpModMul, SameArrayForAllThreeGivesTheSquare) {
  mp_digit x[2] = {0xFFFFFFFFu, 0x0000FFFFu};
  const mp_digit d[2] = {0xFFFFFFFBu, 0x7FFFFFFFu};
  mp_digit want[2];
  mp_digit sq[4];
  mp_mul(sq, x, x, 2);
  mp_mod(want, sq, 4, d, 2);
  mp_mod_mul(x, x, x, d, 2);
  EXPECT_EQ(x[0], want[0]);
  EXPECT_EQ(x[1], want[1]);
}

TEST(MemFill, FillsAndCopiesExactlyLenBytes) {
  std::uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  mem_fill(buf, 0, 5);
  const std::uint8_t wiped[8] = {0, 0, 0, 0, 0, 6, 7, 8};
  EXPECT_EQ(0, memcmp(buf, wiped, 8));
  mem_fill(buf + 1, 0x33, 2);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0x33);
  EXPECT_EQ(buf[2], 0x33);
  EXPECT_EQ(buf[3], 0);
  std::uint8_t dst[4] = {9, 9, 9, 9};
  mem_copy(dst, wiped + 4, 3);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 6);
  EXPECT_EQ(dst[2], 7);
  EXPECT_EQ(dst[3], 9);
  mem_fill(dst, 0, 0);
  mem_copy(dst, wiped, 0);
  EXPECT_EQ(dst[3], 9);
}
}  // namespace
