// SPDX-License-Identifier: Apache-2.0
// The constant-time Montgomery arithmetic against GMP, over moduli of 1 to
// 64 32-bit digits and several shapes.  The same file runs on 64-bit and on
// 32-bit limbs (rsa_ct_tests_limb32).
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rsa/mp_mont.h"

namespace {

// Checks multi-limb Montgomery arithmetic by working out the same results with GMP and comparing
// them. A typical test builds an odd modulus, prepares a MONT_MODULUS from it, draws operands from
// the fixture's seeded generator, exports them to limb arrays, calls the routine and imports the
// result. The setup must come first, since the later calls take the prepared modulus. R is 2 to
// the number of bits in all limbs of the modulus, so expected values depend on the limb count.
// Comparisons are exact: a result that is congruent but not reduced below m fails. The byte
// conversions at the end are checked against fixed arrays.
struct MPZ {
  mpz_t v;
  MPZ() { mpz_init(v); }
  ~MPZ() { mpz_clear(v); }
  // An mpz_t owns heap memory that the destructor clears, so a member-wise copy would free it
  // twice.
  MPZ(const MPZ &) = delete;
  MPZ &operator=(const MPZ &) = delete;
  // These conversions let an MPZ be passed straight to GMP functions. GMP macros that look inside
  // the number, such as mpz_cmp_ui, need the member v itself.
  operator mpz_ptr() { return v; }
  operator mpz_srcptr() const { return v; }
};

// Limbs are stored least significant first (order -1), in native byte order and without unused
// bits. from_mpz uses the same layout, so the two are inverses.
void to_mpz(mpz_t out, const ct_limb *a, std::uint32_t limbs) { mpz_import(out, limbs, -1, sizeof(ct_limb), 0, 0, a); }

// a = x over `limbs` limbs (x must fit).
void from_mpz(ct_limb *a, std::uint32_t limbs, mpz_srcptr x) {
  // mpz_export writes only the words the value needs, and none at all for zero, so the upper limbs
  // must be cleared beforehand.
  std::memset(a, 0, limbs * sizeof(ct_limb));
  size_t count = 0;
  // mpz_sizeinbase gives 1 for zero, hence the extra bit allowed there, which lets zero fit even
  // in 0 limbs. The check precedes the export because mpz_export itself knows no buffer size. A
  // failed ASSERT returns from this helper only; the calling test runs on, already marked as
  // failed.
  ASSERT_LE(mpz_sizeinbase(x, 2), limbs * CT_LIMB_BITS + (mpz_sgn(x) == 0 ? 1u : 0u));
  mpz_export(a, &count, -1, sizeof(ct_limb), 0, 0, x);
  ASSERT_LE(count, limbs);
}

// Rounds the bit length up to whole limbs: 33 bits take (33 + 31) / 32 = 2 limbs of 32 bits, or
// (33 + 63) / 64 = 1 limb of 64 bits. Zero counts as one bit and so takes one limb.
std::uint32_t limbs_of(mpz_srcptr x) {
  return static_cast<std::uint32_t>((mpz_sizeinbase(x, 2) + CT_LIMB_BITS - 1) / CT_LIMB_BITS);
}

// The moduli shapes of every size: random with the top bit set, all ones,
// 2^(b-1) + 1, a top 32-bit digit of 1, a random length within the top digit.
enum class SHAPE { Random, AllOnes, TOP_AND_ONE, TopDigitOne, RANDOM_LENGTH };
constexpr SHAPE SHAPES[] = {SHAPE::Random, SHAPE::AllOnes, SHAPE::TOP_AND_ONE, SHAPE::TopDigitOne,
                            SHAPE::RANDOM_LENGTH};

// Owns the GMP random state. The test framework builds a fresh fixture for each test and the seed
// is fixed, so a test draws the same values whichever other tests run before it, and a failure can
// be repeated.
class MontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gmp_randinit_default(rng_);
    gmp_randseed_ui(rng_, 20240601u);
  }
  void TearDown() override { gmp_randclear(rng_); }

  // An odd modulus of `digits` 32-bit digits (its top digit nonzero).
  void make_modulus(mpz_t m, std::uint32_t digits, SHAPE shape) {
    const unsigned long bits = 32ul * digits;
    switch (shape) {
      case SHAPE::Random:
        mpz_urandomb(m, rng_, bits);
        mpz_setbit(m, bits - 1);
        break;
      case SHAPE::AllOnes:
        mpz_set_ui(m, 0);
        mpz_setbit(m, bits);
        mpz_sub_ui(m, m, 1);
        break;
      case SHAPE::TOP_AND_ONE:
        mpz_set_ui(m, 1);
        mpz_setbit(m, bits - 1);
        break;
      case SHAPE::TopDigitOne:
        // With one digit there are no random bits below the top digit, so the modulus is exactly
        // 1. Tests that loop from one digit therefore meet the modulus 1 and must cope with
        // everything being 0 there.
        mpz_urandomb(m, rng_, bits - 32);
        mpz_setbit(m, bits - 32);
        break;
      case SHAPE::RANDOM_LENGTH: {
        // The length runs from bits - 31 to bits, so the top digit is never zero. For two digits
        // that is 33 to 64 bits.
        const unsigned long len = bits - 31 + gmp_urandomm_ui(rng_, 32);
        mpz_urandomb(m, rng_, len);
        mpz_setbit(m, len - 1);
        break;
      }
    }
    // Montgomery reduction needs m to be invertible modulo a power of two, so the lowest bit is
    // set whatever the shape.
    mpz_setbit(m, 0);
  }

  // Uniform in 0 to m - 1; for m = 1 that leaves only 0.
  void below(mpz_t x, mpz_srcptr m) { mpz_urandomm(x, rng_, m); }

  // mont_setup, or with is_public the variable-time mont_setup_public.
  void setup(MONT_MODULUS *mm, mpz_srcptr m, bool is_public = false) {
    ct_limb a[CT_MAX_LIMBS];
    // The limb count follows from the modulus and fixes R for all later calls. Three digits make R
    // = 2^96 with 32-bit limbs but R = 2^128 with 64-bit limbs, which is why callers read mm.limbs
    // back instead of deriving it from the digits.
    const std::uint32_t n = limbs_of(m);
    from_mpz(a, n, m);
    if (is_public) {
      mont_setup_public(mm, a, n);
    } else {
      mont_setup(mm, a, n);
    }
  }

  gmp_randstate_t rng_;
};

// x R^k mod m
void times_r(mpz_t out, mpz_srcptr x, mpz_srcptr m, std::uint32_t limbs, long k) {
  MPZ r;
  mpz_set_ui(r, 0);
  mpz_setbit(r, static_cast<mp_bitcnt_t>(CT_LIMB_BITS) * limbs);
  if (k < 0) {
    // R is a power of two and m is odd, so the inverse exists. Multiplying by it -k times gives
    // the negative power without a division.
    ASSERT_NE(mpz_invert(r, r, m), 0);
    k = -k;
  }
  mpz_set(out, x);
  for (long i = 0; i < k; ++i) mpz_mul(out, out, r);
  mpz_mod(out, out, m);
}

// Both setups; the public one's long division has quotient estimates that
// are corrected (all-ones moduli, a top digit of 1, every shift).
TEST_F(MontTest, SetupGivesRAndRSquared) {
  for (bool is_public : {false, true}) {
    for (std::uint32_t digits = 1; digits <= 64; ++digits) {
      for (SHAPE shape : SHAPES) {
        MPZ m, got, want;
        make_modulus(m, digits, shape);
        MONT_MODULUS mm;
        setup(&mm, m, is_public);
        const std::uint32_t n = mm.limbs;
        const char *which = is_public ? "public setup" : "setup";
        to_mpz(got, mm.one, n);
        mpz_set_ui(want, 1);
        times_r(want, want, m, n, 1);
        EXPECT_EQ(mpz_cmp(got, want), 0) << which << ": R mod m, digits " << digits;
        to_mpz(got, mm.rr, n);
        // want still holds R mod m from the comparison above, so one more factor R makes it R^2
        // mod m.
        times_r(want, want, m, n, 1);
        EXPECT_EQ(mpz_cmp(got, want), 0) << which << ": R^2 mod m, digits " << digits;
        // m0inv m = -1 mod 2^W
        EXPECT_EQ(static_cast<ct_limb>(mm.m0inv * mm.m[0]), static_cast<ct_limb>(~ct_limb(0)));
      }
    }
  }
}

TEST_F(MontTest, ModulusOneGivesZero) {
  ct_limb one[1] = {1};
  for (bool is_public : {false, true}) {
    MONT_MODULUS mm;
    if (is_public) {
      mont_setup_public(&mm, one, 1);
    } else {
      mont_setup(&mm, one, 1);
    }
    // one is the number 1 in Montgomery form, R mod m, and modulo 1 that is 0 rather than 1.
    EXPECT_EQ(mm.one[0], 0u) << is_public;
    EXPECT_EQ(mm.rr[0], 0u) << is_public;
  }
}

TEST_F(MontTest, MulAndSqrMatchGmp) {
  for (std::uint32_t digits = 1; digits <= 64; ++digits) {
    for (SHAPE shape : SHAPES) {
      MPZ m, a, b, want, got;
      make_modulus(m, digits, shape);
      MONT_MODULUS mm;
      setup(&mm, m);
      const std::uint32_t n = mm.limbs;
      for (int round = 0; round < 4; ++round) {
        below(a, m);
        below(b, m);
        // Both operands become m - 1, which is -1 modulo m, so the expected product is R^-1
        // itself.
        if (round == 1) mpz_sub_ui(a, m, 1);  // the largest operands
        if (round == 1) mpz_sub_ui(b, m, 1);
        ct_limb x[CT_MAX_LIMBS], y[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
        from_mpz(x, n, a);
        from_mpz(y, n, b);
        mont_mul(r, x, y, &mm);
        mpz_mul(want, a, b);
        // A Montgomery product carries one factor R^-1, so the plain product from GMP is
        // multiplied by R^-1 before the comparison.
        times_r(want, want, m, n, -1);
        to_mpz(got, r, n);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "mul, digits " << digits;
        mont_sqr(r, x, &mm);
        mpz_mul(want, a, a);
        times_r(want, want, m, n, -1);
        to_mpz(got, r, n);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "sqr, digits " << digits;
        // In place, and the conversions into and out of Montgomery form.
        mont_mul(x, x, y, &mm);
        mont_mul(y, x, y, &mm);
        mont_sqr(x, x, &mm);
        from_mpz(r, n, a);
        // Source and destination are the same array in both conversions, so this also checks that
        // they work in place. Going in multiplies by R and coming out removes it, which must give
        // back a.
        mont_to(r, r, &mm);
        mont_from(r, r, &mm);
        to_mpz(got, r, n);
        EXPECT_EQ(mpz_cmp(got, a), 0) << "to/from, digits " << digits;
      }
    }
  }
}

TEST_F(MontTest, ReduceLongValues) {
  for (std::uint32_t digits = 1; digits <= 32; ++digits) {
    for (SHAPE shape : SHAPES) {
      MPZ m, a, want, got;
      make_modulus(m, digits, shape);
      MONT_MODULUS mm;
      setup(&mm, m);
      const std::uint32_t n = mm.limbs;
      // The lengths run from a single limb to the full buffer, so the input may be shorter than
      // the modulus or several times as long. For n = 1 some coincide: 2n and 3n - 1 are both 2.
      for (std::uint32_t a_limbs : {1u, n, 2 * n, 2 * n + 1, 3 * n - 1, CT_MAX_LIMBS}) {
        // Lengths above CT_MAX_LIMBS would overrun x.
        if (a_limbs > CT_MAX_LIMBS || a_limbs == 0) continue;
        mpz_urandomb(a, rng_, a_limbs * CT_LIMB_BITS);
        if (a_limbs == 2 * n) {  // all ones: the largest double-length value
          mpz_set_ui(a, 0);
          mpz_setbit(a, a_limbs * CT_LIMB_BITS);
          mpz_sub_ui(a, a, 1);
        }
        ct_limb x[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
        from_mpz(x, a_limbs, a);
        mont_reduce(r, x, a_limbs, &mm);
        to_mpz(got, r, n);  // a R mod m, fully reduced
        times_r(want, a, m, n, 1);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "digits " << digits << " aLimbs " << a_limbs << " in Montgomery form";
        // The reduction left a R mod m; taking R out gives the plain remainder, checked separately
        // against mpz_mod.
        mont_from(r, r, &mm);
        to_mpz(got, r, n);
        mpz_mod(want, a, m);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "digits " << digits << " aLimbs " << a_limbs;
      }
    }
  }
}

TEST_F(MontTest, ExpMatchesPowm) {
  for (std::uint32_t digits = 1; digits <= 64; ++digits) {
    for (SHAPE shape : SHAPES) {
      // The cost of a full-length power grows steeply with the size, so above 16 digits two shapes
      // remain. The public variant below is likewise kept to the short exponent there.
      if (digits > 16 && shape != SHAPE::Random && shape != SHAPE::AllOnes) continue;
      MPZ m, b, e, want, got;
      make_modulus(m, digits, shape);
      MONT_MODULUS mm;
      setup(&mm, m);
      const std::uint32_t n = mm.limbs;
      const std::uint32_t e_bits = 32 * digits;
      // Exponents: random over the full length, zero, one, all ones, and a
      // short one whose top windows are zero.
      for (int kind = 0; kind < 5; ++kind) {
        below(b, m);
        switch (kind) {
          case 0: mpz_urandomb(e, rng_, e_bits); break;
          // The power must then be 1 mod m, which is 0 when m is 1.
          case 1: mpz_set_ui(e, 0); break;
          case 2: mpz_set_ui(e, 1); break;
          case 3:
            mpz_set_ui(e, 0);
            mpz_setbit(e, e_bits);
            mpz_sub_ui(e, e, 1);
            break;
          default: mpz_set_ui(e, 65537); break;
        }
        ct_limb x[CT_MAX_LIMBS], ex[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
        from_mpz(x, n, b);
        // The exponent is spread over the whole buffer with zeros above its digits, so any limb
        // count up to CT_MAX_LIMBS reads defined values.
        from_mpz(ex, CT_MAX_LIMBS, e);
        mont_to(x, x, &mm);
        mont_exp(r, x, ex, e_bits, &mm);
        mont_from(r, r, &mm);
        to_mpz(got, r, n);
        mpz_powm(want, b, e, m);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "digits " << digits << " kind " << kind;
        if (digits <= 16 || kind == 4) {
          // This variant takes the exponent length in limbs, not bits: 96 bits are (96 + 63) / 64
          // = 2 limbs of 64 bits. The base x is still in Montgomery form, since mont_exp wrote to
          // r.
          mont_exp_public(r, x, ex, (e_bits + CT_LIMB_BITS - 1) / CT_LIMB_BITS, &mm);
          mont_from(r, r, &mm);
          to_mpz(got, r, n);
          EXPECT_EQ(mpz_cmp(got, want), 0) << "public, digits " << digits << " kind " << kind;
        }
      }
    }
  }
}

TEST_F(MontTest, PairedExpMatchesPowm) {
  // Two moduli of one limb count, exponents of different lengths; and two of
  // different counts, which fall back to two single exponentiations.
  for (std::uint32_t digits : {1u, 3u, 8u, 16u, 24u, 32u}) {
    // The second size is one digit less, or 2 beside 1. Whether the limb counts then differ
    // depends on the limb width: 8 and 7 digits are 8 and 7 limbs of 32 bits, but 4 and 4 limbs of
    // 64 bits.
    for (std::uint32_t other : {digits, digits > 1 ? digits - 1 : 2u}) {
      MPZ m1, m2, b1, b2, e1, e2, got, want;
      make_modulus(m1, digits, SHAPE::Random);
      make_modulus(m2, other, SHAPE::RANDOM_LENGTH);
      MONT_MODULUS mm1, mm2;
      setup(&mm1, m1);
      setup(&mm2, m2);
      below(b1, m1);
      below(b2, m2);
      // Both powers share one bit count, so it must cover the longer exponent; the shorter one is
      // read with leading zeros. For 1 and 2 digits it is 64, while e1 has at most 32 bits.
      const std::uint32_t e_bits = 32 * (digits > other ? digits : other);
      mpz_urandomb(e1, rng_, 32 * digits);
      mpz_urandomb(e2, rng_, 32 * other - 5);
      ct_limb x1[CT_MAX_LIMBS], x2[CT_MAX_LIMBS], f1[CT_MAX_LIMBS], f2[CT_MAX_LIMBS];
      ct_limb r1[CT_MAX_LIMBS], r2[CT_MAX_LIMBS];
      from_mpz(x1, mm1.limbs, b1);
      from_mpz(x2, mm2.limbs, b2);
      from_mpz(f1, CT_MAX_LIMBS, e1);
      from_mpz(f2, CT_MAX_LIMBS, e2);
      mont_to(x1, x1, &mm1);
      mont_to(x2, x2, &mm2);
      mont_exp2(r1, x1, f1, &mm1, r2, x2, f2, &mm2, e_bits);
      mont_from(r1, r1, &mm1);
      mont_from(r2, r2, &mm2);
      to_mpz(got, r1, mm1.limbs);
      mpz_powm(want, b1, e1, m1);
      EXPECT_EQ(mpz_cmp(got, want), 0) << "first, digits " << digits << "/" << other;
      to_mpz(got, r2, mm2.limbs);
      mpz_powm(want, b2, e2, m2);
      EXPECT_EQ(mpz_cmp(got, want), 0) << "second, digits " << digits << "/" << other;
    }
  }
}

TEST_F(MontTest, InverseMatchesGmp) {
  for (std::uint32_t digits = 1; digits <= 64; ++digits) {
    for (SHAPE shape : SHAPES) {
      MPZ m, a, want, got;
      make_modulus(m, digits, shape);
      MONT_MODULUS mm;
      setup(&mm, m);
      const std::uint32_t n = mm.limbs;
      for (int kind = 0; kind < 4; ++kind) {
        below(a, m);
        if (kind == 1) mpz_set_ui(a, 1);
        // m - 1 is -1 modulo m and so its own inverse.
        if (kind == 2) mpz_sub_ui(a, m, 1);
        ct_limb x[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
        from_mpz(x, n, a);
        const int has = mpz_invert(want, a, m);
        // Operand and result are both plain numbers here, with no conversion into or out of
        // Montgomery form.
        const std::int32_t status = mont_inverse_public(r, x, &mm);
        // Leaving at the first round also keeps the next one from passing a = 1, which is not
        // below m = 1.
        if (mpz_cmp_ui(m.v, 1) == 0) break;  // everything is 0 = 0^-1 there
        if (has == 0) {
          EXPECT_EQ(status, 1) << "digits " << digits;
          continue;
        }
        ASSERT_EQ(status, 0) << "digits " << digits << " kind " << kind;
        to_mpz(got, r, n);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "digits " << digits << " kind " << kind;
      }
    }
  }
}

TEST_F(MontTest, InverseRefusesCommonFactors) {
  // m = 3 * 5 * large; a sharing 3, a sharing the large factor, and zero.
  MPZ big, m, a;
  make_modulus(big, 20, SHAPE::Random);
  // 15 and big are odd, so m stays odd as the setup needs. All three values of a lie below m: 231
  // shares the factor 3, 2 * big shares big, and gcd(0, m) is m.
  mpz_mul_ui(m, big, 15);
  MONT_MODULUS mm;
  setup(&mm, m);
  for (int kind = 0; kind < 3; ++kind) {
    if (kind == 0) mpz_set_ui(a, 3 * 77);
    if (kind == 1) mpz_mul_ui(a, big, 2);
    if (kind == 2) mpz_set_ui(a, 0);
    ct_limb x[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
    from_mpz(x, mm.limbs, a);
    EXPECT_EQ(mont_inverse_public(r, x, &mm), 1) << kind;
  }
}

// The inverse is found from the top bits of the two remainders, with a
// fallback for quotients those bits cannot give: values whose remainder
// sequences run into each case, against mpz_invert.
TEST_F(MontTest, InverseOfValuesWithUnusualQuotients) {
  enum class VALUE { Two, PowerOfTwo, Small, HalfPlusOne, MinusTwo, ModulusOverPower, GoldenRatio, LargeQuotient };
  constexpr VALUE VALUES[] = {VALUE::Two,      VALUE::PowerOfTwo,       VALUE::Small,       VALUE::HalfPlusOne,
                              VALUE::MinusTwo, VALUE::ModulusOverPower, VALUE::GoldenRatio, VALUE::LargeQuotient};
  for (std::uint32_t digits : {2u, 3u, 17u, 32u, 63u, 64u}) {
    for (SHAPE shape : SHAPES) {
      MPZ m, a, t, want, got;
      make_modulus(m, digits, shape);
      MONT_MODULUS mm;
      setup(&mm, m, true);
      const std::uint32_t n = mm.limbs;
      const unsigned long bits = mpz_sizeinbase(m, 2);
      for (VALUE value : VALUES) {
        switch (value) {
          case VALUE::Two: mpz_set_ui(a, 2); break;  // a quotient of the whole length
          case VALUE::PowerOfTwo:                    // the same with a shift across limbs
            mpz_set_ui(a, 0);
            // The exponent is at most bits - 2, so the power of two stays below m; exponent 0
            // gives a = 1.
            mpz_setbit(a, gmp_urandomm_ui(rng_, bits - 1));
            break;
          // An odd number from 3 to 0xFFFFFFE1. It fits a 32-bit unsigned long and is below m,
          // which has at least 33 bits here.
          case VALUE::Small: mpz_set_ui(a, 3 + 2 * gmp_urandomm_ui(rng_, 0x7FFFFFF0ul)); break;
          case VALUE::HalfPlusOne:  // (m + 1) / 2 = 2^-1: quotients 1 and (m - 1) / 2
            mpz_add_ui(a, m, 1);
            mpz_tdiv_q_2exp(a, a, 1);
            break;
          // This is -2, whose inverse is (m - 1) / 2. For m = 11: a = 9, the inverse is 5, and 45
          // = 4 * 11 + 1.
          case VALUE::MinusTwo: mpz_sub_ui(a, m, 2); break;
          case VALUE::ModulusOverPower:  // a first quotient of 2^k
            mpz_tdiv_q_2exp(a, m, 1 + gmp_urandomm_ui(rng_, bits - 1));
            mpz_add_ui(a, a, 1);
            break;
          case VALUE::GoldenRatio:  // m / phi: a long run of quotients 1
            // Multiplying before dividing keeps the precision: a is about 0.618 m. The constants
            // carry ten digits of the ratio, so the run of ones ends once that accuracy is used
            // up.
            mpz_mul_ui(a, m, 1618033989ul);
            mpz_tdiv_q_ui(a, a, 2618033989ul);
            break;
          case VALUE::LargeQuotient:  // a random quotient of about half the length, then random ones
            mpz_urandomb(t, rng_, bits / 2 + 1);
            // Keeps the divisor at 2 or more, so the division is defined and its quotient is at
            // most m / 2.
            mpz_add_ui(t, t, 2);
            mpz_tdiv_q(a, m, t);
            mpz_urandomb(t, rng_, bits / 4);
            mpz_add(a, a, t);
            break;
        }
        // Whichever case built a, the inverse gets a value below m.
        mpz_mod(a, a, m);
        ct_limb x[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
        from_mpz(x, n, a);
        const int has = mpz_invert(want, a, m);
        const std::int32_t status = mont_inverse_public(r, x, &mm);
        const int v = static_cast<int>(value);
        if (has == 0) {
          EXPECT_EQ(status, 1) << "digits " << digits << " value " << v;
          continue;
        }
        ASSERT_EQ(status, 0) << "digits " << digits << " value " << v;
        to_mpz(got, r, n);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "digits " << digits << " value " << v;
      }
    }
  }
}

// Many random values at the blinding's sizes, each modulus used for a few:
// a wrong quotient taken from the top bits shows only now and then.
TEST_F(MontTest, InverseOfManyRandomValues) {
  for (std::uint32_t digits : {16u, 32u, 64u}) {
    MPZ m, a, want, got;
    MONT_MODULUS mm;
    for (int i = 0; i < 3000; ++i) {
      // A new modulus every eighth value gives 375 moduli for each size. The round i = 0 always
      // sets one up, so mm is filled before its first use.
      if (i % 8 == 0) {
        make_modulus(m, digits, SHAPE::Random);
        setup(&mm, m, true);
      }
      below(a, m);
      ct_limb x[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
      from_mpz(x, mm.limbs, a);
      const int has = mpz_invert(want, a, m);
      const std::int32_t status = mont_inverse_public(r, x, &mm);
      // A random odd modulus need not be prime, so some values have no inverse, and the status
      // must agree with GMP on that too.
      ASSERT_EQ(status, has != 0 ? 0 : 1) << "digits " << digits << " value " << i;
      if (has == 0) continue;
      to_mpz(got, r, mm.limbs);
      ASSERT_EQ(mpz_cmp(got, want), 0) << "digits " << digits << " value " << i;
    }
  }
}

TEST_F(MontTest, ModularAddSubAndPlainProduct) {
  for (std::uint32_t digits = 1; digits <= 64; digits += 7) {
    MPZ m, a, b, want, got;
    make_modulus(m, digits, SHAPE::AllOnes);
    MONT_MODULUS mm;
    setup(&mm, m);
    const std::uint32_t n = mm.limbs;
    below(a, m);
    // With b = m - 1 the sum is a - 1 and the difference a + 1 modulo m, so both usually need a
    // correction by m. When m fills its limbs, as 2^256 - 1 does, the sum can also carry out of
    // the top limb.
    mpz_sub_ui(b, m, 1);
    // r has double length because the plain product of two n-limb numbers takes 2n limbs.
    ct_limb x[CT_MAX_LIMBS], y[CT_MAX_LIMBS], r[2 * CT_MAX_LIMBS];
    from_mpz(x, n, a);
    from_mpz(y, n, b);
    mont_add(r, x, y, &mm);
    to_mpz(got, r, n);
    mpz_add(want, a, b);
    mpz_mod(want, want, m);
    EXPECT_EQ(mpz_cmp(got, want), 0);
    mont_subm(r, x, y, &mm);
    to_mpz(got, r, n);
    mpz_sub(want, a, b);
    // mpz_mod gives a result from 0 to m - 1 even when a - b is negative, matching the reduced
    // result expected from mont_subm.
    mpz_mod(want, want, m);
    EXPECT_EQ(mpz_cmp(got, want), 0);
    ct_mul(r, x, n, y, n);
    to_mpz(got, r, 2 * n);
    mpz_mul(want, a, b);
    EXPECT_EQ(mpz_cmp(got, want), 0);
  }
}

TEST(CtBytes, DecodeEncodeAndLength) {
  const std::uint8_t in[] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  ct_limb a[4];
  // The bytes are big-endian. Eleven of them go into at least 16 bytes of limbs, so encoding to 16
  // bytes yields 5 zero bytes and then the input, its own two leading zeros included.
  ct_decode(a, 4, in, sizeof in);
  std::uint8_t out[16];
  ct_encode(out, sizeof out, a, 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(std::memcmp(out + 5, in, sizeof in), 0);
  ct_encode(out, 3, a, 4);  // keeps the low bytes
  EXPECT_EQ(out[0], 0x07);
  EXPECT_EQ(out[2], 0x09);
  ct_decode(a, 1, in, sizeof in);  // keeps the low limb
  // Only the lowest byte is compared, because the rest of the limb depends on its width: 32 bits
  // hold 06 07 08 09, 64 bits hold 02 to 09.
  EXPECT_EQ(a[0] & 0xFF, 0x09u);
  // Leading zero bytes do not count: 11 - 2 = 9. The first two bytes alone are all zero and give
  // 0.
  EXPECT_EQ(ct_byte_length(in, sizeof in), 9u);
  EXPECT_EQ(ct_byte_length(in, 2), 0u);
}

}  // namespace
