// SPDX-License-Identifier: Apache-2.0
// Every number-level operation against GMP, over all digit counts and over
// operand shapes that chain carries (all-ones digits), shorten digit counts
// (sparse, top bit only) and push the division's estimate (divisors whose
// normalised top digit is 0xFFFFFFFF, remainders of divisor - 1).  Each
// destination has sentinel digits past its count, which must survive.

// A test of the variable-time family (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mp_gmp.h"
#include "rsa/mp.h"

namespace {
// DEST fills the whole destination with this value, not just the tail, so a result digit that an
// operation forgets to write shows up as a wrong number. Being neither zero nor all ones, it also
// stands out against a stray cleared digit or a run of borrows.
constexpr mp_digit kSentinel = 0xA5A5A5A5u;
constexpr std::uint32_t kPad = 2;  // sentinel digits after every destination

// With a null buffer mpz_get_str allocates through GMP's current allocator, so the string has to
// go back through the matching free function, which expects the allocated size: the characters
// plus the terminating zero. The text is copied into out first, because s is gone after that call.
std::string hex(const Z &z) {
  char *s = mpz_get_str(nullptr, 16, z);
  std::string out(s);
  void (*freefunc)(void *, size_t);
  mp_get_memory_functions(nullptr, nullptr, &freefunc);
  freefunc(s, out.size() + 1);
  return out;
}

// A destination of `digits` digits followed by sentinels.
struct DEST {
  std::vector<mp_digit> v;
  explicit DEST(std::uint32_t digits) : v(digits + kPad, kSentinel) {}
  mp_digit *data() { return v.data(); }
  // The count is derived from the vector's size, so v must keep the length given at construction.
  // A DEST of 0 digits still owns kPad sentinels, so data() points at real storage even for empty
  // operands.
  std::uint32_t digits() const { return static_cast<std::uint32_t>(v.size()) - kPad; }
  bool sentinels_intact() const {
    for (std::uint32_t i = digits(); i < v.size(); ++i)
      if (v[i] != kSentinel) return false;
    return true;
  }
  void to(Z &z) const { to_z(z, v.data(), digits()); }
};

// Expects the first `digits` digits at a to equal z.
void expect_digits(const mp_digit *a, std::uint32_t digits, const Z &z, const char *what) {
  // The comparison is between values, not digit by digit, so a failure can print both numbers
  // whole. With digits = 0 the import yields zero, and z must then be zero too.
  Z got;
  to_z(got, a, digits);
  EXPECT_EQ(mpz_cmp(got, z), 0) << what << ": got " << hex(got) << " want " << hex(z);
}

// 2^(32 n)
void pow_digits(Z &z, std::uint32_t n) { mpz_ui_pow_ui(z, 2, 32ul * n); }

// A number of `digits` digits whose significant count is `sig` (<= digits).
std::vector<mp_digit> make_short(std::mt19937_64 &rng, std::uint32_t digits, std::uint32_t sig, SHAPE shape) {
  std::vector<mp_digit> a = make_number(rng, sig, shape);
  // Shapes such as SPARSE can leave the top digit zero, which would make the significant count
  // smaller than sig. Forcing it to 1 keeps the count exact; sig = 0 skips this and gives the
  // number zero.
  if (sig > 0 && a[sig - 1] == 0) a[sig - 1] = 1;
  a.resize(digits, 0);
  return a;
}

TEST(MpGmp, DecodeAndEncodeEveryLengthAndCount) {
  // A fixed seed makes the operands the same on every run, so a failure can be repeated. Adding,
  // removing or reordering rng() calls changes all operands drawn after that point in the test.
  std::mt19937_64 rng(1);
  // Every length up to 24 is tried, then steps of 13: 24, 37, 50 and so on up to 297. The short
  // lengths cover each remainder modulo the 4 bytes of a digit.
  for (std::uint32_t len = 0; len <= 300; len += (len < 24 ? 1 : 13)) {
    std::vector<std::uint8_t> bytes(len);
    for (auto &b : bytes) b = static_cast<std::uint8_t>(rng());
    if (len > 0) bytes[0] = 0xFF;  // the bytes that get dropped are nonzero
    for (std::uint32_t digits = 0; digits <= MP_MAX_DIGITS; ++digits) {
      SCOPED_TRACE("len " + std::to_string(len) + " digits " + std::to_string(digits));
      DEST a(digits);
      mp_decode(a.data(), digits, bytes.data(), len);
      Z want, mod;
      // Bytes are most significant first, digits least significant first. Decoding into too few
      // digits keeps the low end, which is the value modulo 2^(32 digits): 5 bytes into 1 digit
      // drop bytes[0] and keep the other four.
      mpz_import(want, len, 1, 1, 0, 0, bytes.data());
      pow_digits(mod, digits);
      mpz_mod(want, want, mod);
      expect_digits(a.data(), digits, want, "decode");
      EXPECT_TRUE(a.sentinels_intact());

      // Back to bytes, into a field of the same, a shorter and a longer length.
      for (std::uint32_t out_len : {len, len / 2, len + 5}) {
        // The fill is nonzero so that a field longer than the number must really get its leading
        // zero bytes written. The one extra byte catches a write past out_len.
        std::vector<std::uint8_t> out(out_len + 1, 0xEE);
        mp_encode(out.data(), out_len, a.data(), digits);
        Z got, m8;
        mpz_import(got, out_len, 1, 1, 0, 0, out.data());
        // A field too short for the number receives its low bytes, so the expected value is
        // reduced modulo 2^(8 out_len). For len 5, out_len 2 that is the last two bytes of the
        // number.
        mpz_ui_pow_ui(m8, 2, 8ul * out_len);
        Z w;
        mpz_mod(w, want, m8);
        EXPECT_EQ(mpz_cmp(got, w), 0) << "encode into " << out_len;
        EXPECT_EQ(out[out_len], 0xEE);
      }
    }
  }
}

TEST(MpGmp, AddAndSubInPlaceOrNot) {
  std::mt19937_64 rng(2);
  for (std::uint32_t n = 0; n <= MP_MAX_DIGITS; ++n) {
    for (SHAPE sb : SHAPES) {
      for (SHAPE sc : SHAPES) {
        SCOPED_TRACE("digits " + std::to_string(n));
        const auto b = make_number(rng, n, sb), c = make_number(rng, n, sc);
        Z zb, zc, mod, sum, diff;
        to_z(zb, b.data(), n);
        to_z(zc, c.data(), n);
        pow_digits(mod, n);
        mpz_add(sum, zb, zc);
        mpz_sub(diff, zb, zc);
        // Carry and borrow have to be taken from the exact sum and difference, before the
        // reductions below overwrite them. Two n-digit numbers add up to less than 2 * 2^(32 n),
        // so the carry is 0 or 1. For n = 0 the modulus is 1 and both are 0.
        const mp_digit carry = mpz_cmp(sum, mod) >= 0 ? 1 : 0;
        const mp_digit borrow = mpz_sgn(diff.v) < 0 ? 1 : 0;
        mpz_mod(sum, sum, mod);
        // mpz_mod returns a non-negative result, which matches the wrap-around of digit
        // arithmetic: with one digit, 0 - 1 becomes 0xFFFFFFFF with borrow 1.
        mpz_mod(diff, diff, mod);

        DEST a(n);
        EXPECT_EQ(mp_add(a.data(), b.data(), c.data(), n), carry);
        expect_digits(a.data(), n, sum, "add");
        EXPECT_TRUE(a.sentinels_intact());
        EXPECT_EQ(mp_sub(a.data(), b.data(), c.data(), n), borrow);
        expect_digits(a.data(), n, diff, "sub");
        EXPECT_TRUE(a.sentinels_intact());

        auto x = b;  // a is b
        EXPECT_EQ(mp_add(x.data(), x.data(), c.data(), n), carry);
        expect_digits(x.data(), n, sum, "add, a is b");
        // The previous call replaced x with the sum, so the operand is restored before each
        // further in-place call.
        x = b;
        EXPECT_EQ(mp_sub(x.data(), x.data(), c.data(), n), borrow);
        expect_digits(x.data(), n, diff, "sub, a is b");
        auto y = c;  // a is c
        EXPECT_EQ(mp_add(y.data(), b.data(), y.data(), n), carry);
        expect_digits(y.data(), n, sum, "add, a is c");
        y = c;
        EXPECT_EQ(mp_sub(y.data(), b.data(), y.data(), n), borrow);
        expect_digits(y.data(), n, diff, "sub, a is c");
      }
    }
  }
}

TEST(MpGmp, MulOverSignificantDigitsAndAliases) {
  std::mt19937_64 rng(3);
  for (std::uint32_t n = 0; n <= MP_MAX_DIGITS; ++n) {
    for (SHAPE sb : SHAPES) {
      for (SHAPE sc : SHAPES) {
        // Factors with fewer significant digits than the count, too.
        const std::uint32_t nb = n == 0 ? 0 : static_cast<std::uint32_t>(rng() % (n + 1));
        // About half the cases use a factor with exactly nb significant digits, from 0 (the number
        // zero) to n, and zero digits above them. The product must still fill all 2n digits.
        const auto b = (rng() & 1) ? make_number(rng, n, sb) : make_short(rng, n, nb, sb);
        const auto c = make_number(rng, n, sc);
        SCOPED_TRACE("digits " + std::to_string(n) + " sig b " + std::to_string(mp_digit_count(b.data(), n)));
        Z zb, zc, want;
        to_z(zb, b.data(), n);
        to_z(zc, c.data(), n);
        mpz_mul(want, zb, zc);

        DEST a(2 * n);
        mp_mul(a.data(), b.data(), c.data(), n);
        expect_digits(a.data(), 2 * n, want, "mul");
        EXPECT_TRUE(a.sentinels_intact());

        // In place: the destination holds 2n digits and starts as a factor.
        std::vector<mp_digit> x(2 * n + 1, 0);
        // The factor takes the low n digits and the upper half starts at zero. The buffer's one
        // extra element keeps it non-empty when n is 0.
        std::copy(b.begin(), b.end(), x.begin());
        mp_mul(x.data(), x.data(), c.data(), n);
        expect_digits(x.data(), 2 * n, want, "mul, a is b");
        // The last product occupied all 2n digits, so the buffer is cleared before the next factor
        // is placed in its low half.
        std::fill(x.begin(), x.end(), 0);
        std::copy(c.begin(), c.end(), x.begin());
        mp_mul(x.data(), b.data(), x.data(), n);
        expect_digits(x.data(), 2 * n, want, "mul, a is c");
        std::fill(x.begin(), x.end(), 0);
        std::copy(b.begin(), b.end(), x.begin());
        Z sq;
        mpz_mul(sq, zb, zb);
        mp_mul(x.data(), x.data(), x.data(), n);
        expect_digits(x.data(), 2 * n, sq, "square, a is b is c");
      }
    }
  }
}

TEST(MpGmp, ShiftsByEveryBitCount) {
  std::mt19937_64 rng(4);
  for (std::uint32_t n : {1u, 2u, 3u, 17u, 64u, 65u}) {
    for (SHAPE shape : SHAPES) {
      const auto b = make_number(rng, n, shape);
      Z zb, mod;
      to_z(zb, b.data(), n);
      pow_digits(mod, n);
      for (std::uint32_t c = 0; c < 32; ++c) {
        SCOPED_TRACE("digits " + std::to_string(n) + " bits " + std::to_string(c));
        Z want, out_bits;
        // The exact product b * 2^c is split at bit 32 n: the part above is what mp_shl returns,
        // the part below is what it stores. One digit 0x80000001 shifted by 4 gives 8 out and
        // 0x00000010 left.
        mpz_mul_2exp(want, zb, c);
        mpz_tdiv_q_2exp(out_bits, want, 32ul * n);
        mpz_mod(want, want, mod);
        DEST a(n);
        EXPECT_EQ(mp_shl(a.data(), b.data(), c, n), mpz_get_ui(out_bits));
        expect_digits(a.data(), n, want, "shl");
        EXPECT_TRUE(a.sentinels_intact());

        mpz_tdiv_q_2exp(want, zb, c);
        Z low;
        mpz_tdiv_r_2exp(low, zb, c);
        // mp_shr returns the dropped low bits moved to the top of a digit: 0x13 shifted by 4 drops
        // 3 and returns 0x30000000. At c = 0 nothing is dropped, and the shift by 32 would be
        // undefined where long has 32 bits.
        const mp_digit want_out = c == 0 ? 0 : static_cast<mp_digit>(mpz_get_ui(low) << (32 - c));
        auto x = b;  // in place
        EXPECT_EQ(mp_shr(x.data(), x.data(), c, n), want_out);
        expect_digits(x.data(), n, want, "shr in place");
      }
    }
  }
}

TEST(MpGmp, CompareAndDigitCount) {
  std::mt19937_64 rng(5);
  for (std::uint32_t n = 0; n <= MP_MAX_DIGITS; ++n) {
    for (SHAPE shape : SHAPES) {
      const auto a = make_number(rng, n, shape);
      auto b = a;
      // Differ in one digit (or not at all), so that equal prefixes are read.
      if (n > 0 && (rng() % 4) != 0) b[rng() % n] += static_cast<mp_digit>(rng() % 3) - 1u;
      Z za, zb;
      to_z(za, a.data(), n);
      to_z(zb, b.data(), n);
      // GMP promises only the sign of this result, not its size, so it is folded to 1, 0 or -1
      // before it is compared with mp_cmp.
      const int want = mpz_cmp(za, zb);
      EXPECT_EQ(mp_cmp(a.data(), b.data(), n), want > 0 ? 1 : (want < 0 ? -1 : 0));
      // Bits are rounded up to whole digits, so 33 bits give 2. GMP reports a size of 1 for zero,
      // which would round to one digit, hence the separate zero case in the check below.
      const std::uint32_t want_count = static_cast<std::uint32_t>((mpz_sizeinbase(za, 2) + 31) / 32);
      EXPECT_EQ(mp_digit_count(a.data(), n), mpz_sgn(za.v) == 0 ? 0u : want_count);
    }
  }
}

TEST(MpGmp, DigitMulAddSubWithCarryDigit) {
  std::mt19937_64 rng(6);
  for (std::uint32_t n = 0; n <= MP_MAX_DIGITS; ++n) {
    for (SHAPE sb : SHAPES) {
      for (mp_digit c : {1u, 2u, 0xFFFFFFFFu, 0x80000000u, static_cast<mp_digit>(rng())}) {
        const auto b = make_number(rng, n, sb), d = make_number(rng, n, SHAPE::MIXED);
        Z zb, zd, prod, mod;
        to_z(zb, b.data(), n);
        to_z(zd, d.data(), n);
        mpz_mul_ui(prod, zd, c);
        pow_digits(mod, n);

        // b + c d = a + carry 2^(32 n)
        Z sum, carry, low;
        mpz_add(sum, zb, prod);
        // The carry fits one digit: with B = 2^32, the largest sum is (B^n - 1) + (B - 1)(B^n - 1)
        // = B (B^n - 1), and dividing that by B^n gives at most B - 1.
        mpz_tdiv_qr(carry, low, sum, mod);
        auto x = b;
        EXPECT_EQ(mp_add_digit_mul(x.data(), x.data(), c, d.data(), n), mpz_get_ui(carry));
        expect_digits(x.data(), n, low, "add_digit_mul");

        // b - c d = a - borrow 2^(32 n)
        Z diff, borrow;
        mpz_sub(diff, zb, prod);
        // Floor division keeps the remainder non-negative, as the stored digits are, and makes the
        // quotient minus the borrow. For one digit, 1 - 2 * 1 = -1 gives quotient -1 and remainder
        // 0xFFFFFFFF, so borrow 1. A truncating division would give 0 and -1 instead.
        mpz_fdiv_qr(borrow, low, diff, mod);
        mpz_neg(borrow, borrow);
        x = b;
        EXPECT_EQ(mp_sub_digit_mul(x.data(), x.data(), c, d.data(), n), mpz_get_ui(borrow));
        expect_digits(x.data(), n, low, "sub_digit_mul");
      }
    }
  }
  // Single digits: the product against 64-bit GMP arithmetic.
  for (int i = 0; i < 20000; ++i) {
    const mp_digit b = static_cast<mp_digit>(rng()), c = i % 3 == 0 ? 0xFFFFFFFFu : static_cast<mp_digit>(rng());
    mp_digit r[2];
    mp_digit_mul(r, b, c);
    // The product is formed as a GMP integer, so all 64 bits are kept whatever the width of long.
    // r holds the low digit first, the order expect_digits reads.
    Z want(b);
    mpz_mul_ui(want, want, c);
    expect_digits(r, 2, want, "digit_mul");
  }
}

TEST(MpGmp, DigitDivWithinItsPrecondition) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50000; ++i) {
    // c with a nonzero high half (0xFFFF among them) and b[1] < c, up to c - 1.
    mp_digit c = static_cast<mp_digit>(rng()) | 0x10000u;
    if (i % 5 == 0) c |= 0xFFFF0000u;
    // This replaces c with a value from 0x10000 to 0x100FF, whose high half is 1, the smallest
    // that the precondition allows.
    if (i % 7 == 0) c = 0x10000u + static_cast<mp_digit>(rng() % 0x100);
    // The high digit stays below c so that the quotient fits one digit; hi = c would already give
    // 2^32 or more. With hi = c - 1 and a low digit of 0xFFFFFFFF the dividend is c * 2^32 - 1 and
    // the quotient is 0xFFFFFFFF, the largest possible.
    const mp_digit hi = i % 3 == 0 ? c - 1 : static_cast<mp_digit>(rng() % c);
    const mp_digit b[2] = {i % 11 == 0 ? 0xFFFFFFFFu : static_cast<mp_digit>(rng()), hi};
    mp_digit q = 0;
    mp_digit_div(&q, b, c);
    Z x, want;
    to_z(x, b, 2);
    mpz_tdiv_q_ui(want, x, c);
    ASSERT_EQ(q, mpz_get_ui(want)) << std::hex << b[1] << ":" << b[0] << " / " << c;
  }
}

// Divisor shapes for the division.
enum class DIVISOR { kRandom, TOP_BIT_SET, NORMALISED_ALL_ONES, kTopDigitOne, kAllOnes, SMALL_TOP };

// Each shape leaves the top digit nonzero, so for sig > 0 the divisor has exactly sig significant
// digits and is never zero. A caller that wants leading zero digits appends them afterwards.
std::vector<mp_digit> make_divisor(std::mt19937_64 &rng, std::uint32_t sig, DIVISOR shape) {
  std::vector<mp_digit> d = make_number(rng, sig, SHAPE::kRandom);
  if (sig == 0) return d;
  mp_digit &top = d[sig - 1];
  switch (shape) {
    case DIVISOR::kRandom: top |= 1; break;
    case DIVISOR::TOP_BIT_SET: top |= 0x80000000u; break;  // shift 0
    case DIVISOR::NORMALISED_ALL_ONES: {
      // After the normalising shift the top digit is 0xFFFFFFFF: the
      // estimate is the top working digit itself.
      const std::uint32_t s = static_cast<std::uint32_t>(rng() % 32);
      // The top digit gets s leading zeros and the digit below supplies s one bits to shift in.
      // With s = 4 the top is 0x0FFFFFFF and the next digit starts with 0xF; shifting left by 4
      // makes the top 0xFFFFFFFF.
      top = 0xFFFFFFFFu >> s;
      if (sig > 1) d[sig - 2] |= s == 0 ? 0 : ~(0xFFFFFFFFu >> s);
      // A single digit has no lower neighbour to shift ones in from, so it is all ones already and
      // needs no shift.
      if (sig == 1) top = 0xFFFFFFFFu;
      break;
    }
    case DIVISOR::kTopDigitOne: top = 1; break;  // shift 31
    case DIVISOR::kAllOnes:
      for (auto &x : d) x = 0xFFFFFFFFu;
      break;
    // The top digit lies between 0x8000 and 0xFFFF, so its high half is empty and normalising
    // shifts by 16.
    case DIVISOR::SMALL_TOP: top = 0x8000u | (top & 0x7FFFu); break;
  }
  return d;
}
constexpr DIVISOR DIVISORS[] = {DIVISOR::kRandom,      DIVISOR::TOP_BIT_SET, DIVISOR::NORMALISED_ALL_ONES,
                                DIVISOR::kTopDigitOne, DIVISOR::kAllOnes,    DIVISOR::SMALL_TOP};

// Checks mp_div, and mp_mod of the same operands, against GMP.
void check_div(const std::vector<mp_digit> &c, std::uint32_t c_digits, const std::vector<mp_digit> &d,
               std::uint32_t d_digits) {
  Z zc, zd, q, r;
  to_z(zc, c.data(), c_digits);
  to_z(zd, d.data(), d_digits);
  // GMP raises a division error on a zero divisor, so d must be nonzero. All operands are
  // non-negative, so truncation gives the usual quotient with a remainder below d.
  mpz_tdiv_qr(q, r, zc, zd);
  // The quotient is written over as many digits as the dividend has and the remainder over as many
  // as the divisor, including leading zeros. Both start as sentinels, so high digits left
  // unwritten fail the comparison.
  DEST a(c_digits), b(d_digits);
  mp_div(a.data(), b.data(), c.data(), c_digits, d.data(), d_digits);
  expect_digits(a.data(), c_digits, q, "quotient");
  expect_digits(b.data(), d_digits, r, "remainder");
  EXPECT_TRUE(a.sentinels_intact());
  EXPECT_TRUE(b.sentinels_intact());
  DEST m(d_digits);
  mp_mod(m.data(), c.data(), c_digits, d.data(), d_digits);
  expect_digits(m.data(), d_digits, r, "mod");
  EXPECT_TRUE(m.sentinels_intact());
}

TEST(MpGmp, DivOverEveryDivisorLengthAndShape) {
  std::mt19937_64 rng(8);
  for (std::uint32_t d_digits = 1; d_digits <= MP_MAX_DIGITS; ++d_digits) {
    for (DIVISOR shape : DIVISORS) {
      // The divisor's own count or fewer significant digits than it is given over.
      const std::uint32_t sig = (rng() % 3 == 0) ? 1 + static_cast<std::uint32_t>(rng() % d_digits) : d_digits;
      auto d = make_divisor(rng, sig, shape);
      // Zero digits above sig mean that the division cannot take d_digits as the divisor's real
      // length.
      d.resize(d_digits, 0);
      // The counts lie around the divisor's significant length. Since sig is at least 1, sig - 1
      // cannot wrap; a dividend of that length is smaller than the divisor, so the quotient is 0
      // and the remainder is the dividend itself.
      const std::uint32_t counts[] = {
          0,       1,       sig - 1,           sig,
          sig + 1, 2 * sig, 2 * MP_MAX_DIGITS, static_cast<std::uint32_t>(rng() % (2 * MP_MAX_DIGITS + 1))};
      for (std::uint32_t c_digits : counts) {
        for (SHAPE cs : SHAPES) {
          SCOPED_TRACE("dividend " + std::to_string(c_digits) + " divisor " + std::to_string(d_digits) + "/" +
                       std::to_string(sig) + " shape " + std::to_string(static_cast<int>(shape)));
          check_div(make_number(rng, c_digits, cs), c_digits, d, d_digits);
        }
        // A dividend just below a multiple of the divisor (remainder d - 1),
        // where every estimate is short and the correction runs longest.
        if (c_digits > sig) {
          Z zd, x, c;
          to_z(zd, d.data(), d_digits);
          const auto xs = make_number(rng, c_digits - sig, SHAPE::kRandom);
          to_z(x, xs.data(), c_digits - sig);
          // Adding 1 keeps the multiplier above zero, so that x * d - 1 cannot go negative. For d
          // = 7 and x = 3 the dividend is 20, which is 2 * 7 + 6.
          mpz_add_ui(x, x, 1);
          mpz_mul(c, x, zd);
          mpz_sub_ui(c, c, 1);
          // from_z returns a filler pattern for a number that does not fit, so the size is checked
          // before the conversion.
          if (mpz_sizeinbase(c, 2) <= 32ul * c_digits) check_div(from_z(c, c_digits), c_digits, d, d_digits);
        }
      }
    }
  }
}

TEST(MpGmp, ModMulInPlace) {
  std::mt19937_64 rng(9);
  for (std::uint32_t n = 1; n <= MP_MAX_DIGITS; ++n) {
    for (DIVISOR shape : DIVISORS) {
      const auto d = make_divisor(rng, n, shape);
      // Neither factor is reduced modulo d, so the operands may exceed the modulus. With a top
      // digit of 1 in d they usually do.
      const auto b = make_number(rng, n, SHAPE::MIXED), c = make_number(rng, n, SHAPE::kRandom);
      Z zb, zc, zd, want, sq;
      to_z(zb, b.data(), n);
      to_z(zc, c.data(), n);
      to_z(zd, d.data(), n);
      mpz_mul(want, zb, zc);
      mpz_mod(want, want, zd);
      mpz_mul(sq, zb, zb);
      mpz_mod(sq, sq, zd);
      SCOPED_TRACE("digits " + std::to_string(n));

      DEST a(n);
      mp_mod_mul(a.data(), b.data(), c.data(), d.data(), n);
      expect_digits(a.data(), n, want, "mod_mul");
      EXPECT_TRUE(a.sentinels_intact());
      auto x = b;
      mp_mod_mul(x.data(), x.data(), c.data(), d.data(), n);
      expect_digits(x.data(), n, want, "mod_mul, a is b");
      x = c;
      mp_mod_mul(x.data(), b.data(), x.data(), d.data(), n);
      expect_digits(x.data(), n, want, "mod_mul, a is c");
      // Restoring b here also sets up the squaring case, where one array is both factors and the
      // destination and is checked against sq.
      x = b;
      mp_mod_mul(x.data(), x.data(), x.data(), d.data(), n);
      expect_digits(x.data(), n, sq, "mod_mul square");
    }
  }
}

// Checks a = b^c mod d (1 for c = 0, whatever d) against GMP.
void check_exp(const std::vector<mp_digit> &b, const std::vector<mp_digit> &c, std::uint32_t c_digits,
               const std::vector<mp_digit> &d, std::uint32_t d_digits) {
  Z zb, zc, zd, want;
  to_z(zb, b.data(), d_digits);
  to_z(zc, c.data(), c_digits);
  to_z(zd, d.data(), d_digits);
  // The zero exponent is set apart because GMP reduces its result and would give 0 for modulus 1.
  // That modulus does occur: kTopDigitOne with a single digit is the number 1. Exponents made only
  // of zero digits, such as {0, 0, 0}, take this branch too.
  if (mpz_sgn(zc.v) == 0) {
    mpz_set_ui(want, 1);
  } else {
    mpz_powm(want, zb, zc, zd);
  }
  DEST a(d_digits);
  mp_mod_exp(a.data(), b.data(), c.data(), c_digits, d.data(), d_digits);
  expect_digits(a.data(), d_digits, want, "mod_exp");
  EXPECT_TRUE(a.sentinels_intact());
}

TEST(MpGmp, ModExpOverModuliOfOneTo64Digits) {
  std::mt19937_64 rng(10);
  for (std::uint32_t n = 1; n <= 64; ++n) {
    for (DIVISOR shape : {DIVISOR::kRandom, DIVISOR::kAllOnes, DIVISOR::kTopDigitOne, DIVISOR::NORMALISED_ALL_ONES}) {
      auto d = make_divisor(rng, n, shape);
      // The other shapes keep their low digit as it is, so even moduli are tested as well.
      if (shape == DIVISOR::kRandom) d[0] |= 1;  // an odd modulus, as RSA's
      // A base below the modulus, and one above it (P1 is not reduced).
      Z zd, zb;
      to_z(zd, d.data(), n);
      const auto raw = make_number(rng, n, SHAPE::kRandom);
      to_z(zb, raw.data(), n);
      mpz_mod(zb, zb, zd);
      const auto below = from_z(zb, n);
      // All ones is the largest n-digit number, so it is never below the modulus. For the kAllOnes
      // divisor it equals the modulus, and the base is then congruent to zero.
      const auto above = make_number(rng, n, SHAPE::kAllOnes);

      // Digits run from least to most significant, so {0, 1} is 2^32: a whole digit of zero bits
      // below the single set bit.
      std::vector<std::vector<mp_digit>> exps = {{0}, {1}, {3}, {0x10001}, {0xFFFFFFFFu}, {0, 1}, {0, 0, 0}};
      // An exponent whose top digit is 1 (fifteen pairs dropped), and a
      // random one of up to 4 digits with zero pairs inside.
      auto top_one = make_number(rng, 1 + static_cast<std::uint32_t>(rng() % 3), SHAPE::MIXED);
      // push_back adds the most significant digit, so this exponent has between 2 and 4 digits.
      top_one.push_back(1);
      exps.push_back(top_one);
      exps.push_back(make_number(rng, 1 + static_cast<std::uint32_t>(rng() % 4), SHAPE::SPARSE));
      for (const auto &e : exps) {
        SCOPED_TRACE("modulus digits " + std::to_string(n) + " exponent digits " + std::to_string(e.size()));
        check_exp(below, e, static_cast<std::uint32_t>(e.size()), d, n);
        check_exp(above, e, static_cast<std::uint32_t>(e.size()), d, n);
      }
    }
  }
}

TEST(MpGmp, ModExpWithFullLengthExponents) {
  std::mt19937_64 rng(11);
  for (std::uint32_t n : {1u, 2u, 16u, 32u, 64u}) {
    for (SHAPE es : {SHAPE::kRandom, SHAPE::kAllOnes}) {
      // With the top bit set the modulus has exactly 32 n bits, up to 2048 at n = 64. The exponent
      // is given over the same n digits, and in the all-ones case each of its bits is set.
      auto d = make_divisor(rng, n, DIVISOR::TOP_BIT_SET);
      d[0] |= 1;
      const auto b = make_number(rng, n, SHAPE::kRandom);
      const auto e = make_number(rng, n, es);
      SCOPED_TRACE("digits " + std::to_string(n));
      check_exp(b, e, n, d, n);
    }
  }
}
}  // namespace
