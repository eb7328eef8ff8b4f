// SPDX-License-Identifier: Apache-2.0
// Both Montgomery kernels (the x86-64 BMI2/ADX one where the build and the
// processor have it, and the portable one) against GMP at the limb counts
// the assembler covers (4, 6, 8, 12, 16, 24 and 32), with the operands that
// carry the furthest: moduli of all ones, operands m - 1 and R - 1, and
// for the squares the largest operand below sqrt(m R).
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "rsa/mont_kernel.h"
#include "rsa/mont_setup.h"
#include "rsa/mont_test_seams.h"
#include "rsa/mont_window.h"
#include "rsa/mp_mont.h"

namespace {

bool cpu_runs_adx() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && ((b >> 8) & 1) != 0 && ((b >> 19) & 1) != 0;
#else
  return false;
#endif
}

// The kernels this build and this processor can run: the automatic choice
// tells whether the processor has IFMA; its emulation runs everywhere on
// 64-bit limbs.
std::vector<std::int32_t> kernels() {
  std::vector<std::int32_t> k = {MONT_KERNEL_PORTABLE};
  if (ORMVALE_CT_ADX && cpu_runs_adx()) k.push_back(MONT_KERNEL_ADX);
  const std::int32_t before = mont_active_kernel();
  if (ORMVALE_CT_IFMA && mont_select_kernel(MONT_KERNEL_AUTO) == MONT_KERNEL_IFMA) k.push_back(MONT_KERNEL_IFMA);
  mont_select_kernel(before);
  if (ORMVALE_CT_LIMB64) k.push_back(MONT_KERNEL_IFMA_EMULATED);
  return k;
}

// Runs a block on one kernel, then puts back the one that ran before.
struct KERNEL_SCOPE {
  explicit KERNEL_SCOPE(std::int32_t k) : before(mont_active_kernel()) { EXPECT_EQ(mont_select_kernel(k), k); }
  ~KERNEL_SCOPE() { mont_select_kernel(before); }
  std::int32_t before;
};

void to_mpz(mpz_t out, const ct_limb *a, std::uint32_t limbs) { mpz_import(out, limbs, -1, sizeof(ct_limb), 0, 0, a); }

void from_mpz(ct_limb *a, std::uint32_t limbs, mpz_srcptr x) {
  std::memset(a, 0, limbs * sizeof(ct_limb));
  size_t count = 0;
  mpz_export(a, &count, -1, sizeof(ct_limb), 0, 0, x);
  ASSERT_LE(count, limbs);
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gmp_randinit_default(rng_);
    gmp_randseed_ui(rng_, 20261222u);
    mpz_inits(m_, a_, b_, want_, got_, rinv_, nullptr);
  }
  void TearDown() override {
    mpz_clears(m_, a_, b_, want_, got_, rinv_, nullptr);
    gmp_randclear(rng_);
  }

  // Modulus shapes: 0 random with the top bit, 1 all ones, 2 2^(b-1) + 1.
  void make(std::uint32_t limbs, int shape) {
    const mp_bitcnt_t bits = static_cast<mp_bitcnt_t>(limbs) * CT_LIMB_BITS;
    mpz_set_ui(m_, shape == 2 ? 1 : 0);
    if (shape == 0) mpz_urandomb(m_, rng_, bits);
    if (shape == 1) {
      mpz_setbit(m_, bits);
      mpz_sub_ui(m_, m_, 1);
    }
    mpz_setbit(m_, bits - 1);
    mpz_setbit(m_, 0);
    ct_limb m[CT_MAX_LIMBS];
    from_mpz(m, limbs, m_);
    mont_setup(&mm_, m, limbs);
    mpz_set_ui(rinv_, 0);
    mpz_setbit(rinv_, bits);
    ASSERT_NE(mpz_invert(rinv_, rinv_, m_), 0);
  }

  // a b R^-1 mod m through mont_mul (or mont_sqr when b is null) against GMP.
  void check(mpz_srcptr a, mpz_srcptr b, const char *what) {
    const std::uint32_t n = mm_.limbs;
    ct_limb x[CT_MAX_LIMBS], y[CT_MAX_LIMBS], r[CT_MAX_LIMBS];
    from_mpz(x, n, a);
    from_mpz(y, n, b ? b : a);
    if (b) {
      mont_mul(r, x, y, &mm_);
    } else {
      mont_sqr(r, x, &mm_);
    }
    mpz_mul(want_, a, b ? b : a);
    mpz_mul(want_, want_, rinv_);
    mpz_mod(want_, want_, m_);
    to_mpz(got_, r, n);
    EXPECT_EQ(mpz_cmp(got_, want_), 0) << what << ", limbs " << n << ", kernel " << mont_active_kernel();
  }

  // r (mm's limb count; in mm's Montgomery form unless `plain`) against
  // x^e mod m from GMP.
  void expect_power(const ct_limb *r, const MONT_MODULUS *mm, mpz_srcptr x, mpz_srcptr e, mpz_srcptr m,
                    const std::string &what, bool plain = false) {
    ct_limb y[CT_MAX_LIMBS];
    if (plain) {
      for (std::uint32_t j = 0; j < mm->limbs; ++j) y[j] = r[j];
    } else {
      mont_from(y, r, mm);
    }
    to_mpz(got_, y, mm->limbs);
    mpz_powm(want_, x, e, m);
    EXPECT_EQ(mpz_cmp(got_, want_), 0) << what << ", limbs " << mm->limbs << ", kernel " << mont_active_kernel();
  }

  gmp_randstate_t rng_;
  mpz_t m_, a_, b_, want_, got_, rinv_;
  MONT_MODULUS mm_;
};

TEST_F(KernelTest, ProductsMatchGmpOnEveryKernel) {
  for (std::int32_t kernel : kernels()) {
    KERNEL_SCOPE scope(kernel);
    for (std::uint32_t limbs : {4u, 6u, 8u, 12u, 16u, 24u, 32u}) {
      if (limbs > CT_MAX_LIMBS) continue;
      for (int shape = 0; shape < 3; ++shape) {
        make(limbs, shape);
        mpz_sub_ui(a_, m_, 1);
        check(a_, a_, "m-1 times m-1");
        check(a_, nullptr, "square of m-1");
        // a = R - 1 (all ones) against b = m - 1: a b < m R still holds.
        mpz_set_ui(b_, 0);
        mpz_setbit(b_, static_cast<mp_bitcnt_t>(limbs) * CT_LIMB_BITS);
        mpz_sub_ui(b_, b_, 1);
        check(b_, a_, "R-1 times m-1");
        mpz_set_ui(b_, 0);
        check(a_, b_, "times zero");
        mpz_set_ui(b_, 1);
        check(a_, b_, "times one");
        // The squares that carry furthest: the largest operand the contract
        // allows (a^2 < m R), m itself, zero, and limbs alternately all ones
        // and zero below m.
        mpz_set_ui(b_, 0);
        mpz_setbit(b_, static_cast<mp_bitcnt_t>(limbs) * CT_LIMB_BITS);
        mpz_mul(b_, b_, m_);
        mpz_sub_ui(b_, b_, 1);
        mpz_sqrt(b_, b_);
        check(b_, nullptr, "square of the largest operand");
        check(m_, nullptr, "square of m");
        mpz_set_ui(b_, 0);
        check(b_, nullptr, "square of zero");
        for (std::uint32_t j = 0; j + 1 < limbs; j += 2)
          for (std::uint32_t bit = 0; bit < CT_LIMB_BITS; ++bit) mpz_setbit(b_, j * CT_LIMB_BITS + bit);
        check(b_, nullptr, "square of alternate all-ones limbs");
        for (int round = 0; round < 20; ++round) {
          mpz_urandomm(a_, rng_, m_);
          mpz_urandomm(b_, rng_, m_);
          check(a_, b_, "random");
          check(a_, nullptr, "random square");
        }
      }
    }
  }
}

TEST_F(KernelTest, ExponentiationsMatchPowmOnEveryKernel) {
  for (std::int32_t kernel : kernels()) {
    KERNEL_SCOPE scope(kernel);
    for (std::uint32_t limbs : {4u, 6u, 8u, 12u, 16u, 24u, 32u}) {
      if (limbs > CT_MAX_LIMBS) continue;
      make(limbs, 0);
      MONT_MODULUS m1 = mm_;
      mpz_t m1z, e1, e2;
      mpz_init_set(m1z, m_);
      mpz_inits(e1, e2, nullptr);
      // The second modulus all ones or 2^(b-1) + 1; bases random, m - 1
      // and 0 (the carries that run furthest, and the zero digits).
      for (int shape : {1, 2})
        for (int base : {0, 1, 2}) {
          make(limbs, shape);
          const std::uint32_t e_bits = limbs * CT_LIMB_BITS;
          mpz_urandomb(e1, rng_, e_bits);
          mpz_urandomb(e2, rng_, e_bits);
          mpz_urandomm(a_, rng_, m1z);
          mpz_urandomm(b_, rng_, m_);
          if (base == 1) {
            mpz_sub_ui(a_, m1z, 1);
            mpz_sub_ui(b_, m_, 1);
          }
          if (base == 2) mpz_set_ui(b_, 0);
          ct_limb x1[CT_MAX_LIMBS], x2[CT_MAX_LIMBS], f1[CT_MAX_LIMBS], f2[CT_MAX_LIMBS];
          ct_limb r1[CT_MAX_LIMBS], r2[CT_MAX_LIMBS];
          from_mpz(x1, limbs, a_);
          from_mpz(x2, limbs, b_);
          from_mpz(f1, CT_MAX_LIMBS, e1);
          from_mpz(f2, CT_MAX_LIMBS, e2);
          mont_to(x1, x1, &m1);
          mont_to(x2, x2, &mm_);
          mont_exp2(r1, x1, f1, &m1, r2, x2, f2, &mm_, e_bits);
          expect_power(r1, &m1, a_, e1, m1z, "first");
          expect_power(r2, &mm_, b_, e2, m_, "second");
          mont_exp(r1, x2, f1, e_bits, &mm_);
          expect_power(r1, &mm_, b_, e1, m_, "single");
        }
      mpz_clears(m1z, e1, e2, nullptr);
    }
  }
}

}  // namespace

// Many random pairs of one shape through mont_exp2 on every kernel, with
// moduli drawn over their whole range (the top limb anywhere), against GMP.
TEST_F(KernelTest, RandomPairsMatchPowmOnEveryKernel) {
  for (std::int32_t kernel : kernels()) {
    KERNEL_SCOPE scope(kernel);
    for (std::uint32_t limbs : {8u, 16u}) {
      if (limbs > CT_MAX_LIMBS) continue;
      const mp_bitcnt_t bits = static_cast<mp_bitcnt_t>(limbs) * CT_LIMB_BITS;
      for (int round = 0; round < 60; ++round) {
        mpz_t m[2], x[2], e[2];
        ct_limb xs[2][CT_MAX_LIMBS], es[2][CT_MAX_LIMBS], rs[2][CT_MAX_LIMBS];
        MONT_MODULUS mm[2];
        for (int i = 0; i < 2; ++i) {
          mpz_inits(m[i], x[i], e[i], nullptr);
          do {
            mpz_urandomb(m[i], rng_, bits);
          } while (mpz_sizeinbase(m[i], 2) <= bits - CT_LIMB_BITS);
          mpz_setbit(m[i], 0);
          mpz_urandomm(x[i], rng_, m[i]);
          mpz_urandomb(e[i], rng_, bits);
          ct_limb mv[CT_MAX_LIMBS];
          from_mpz(mv, limbs, m[i]);
          mont_setup(&mm[i], mv, limbs);
          from_mpz(xs[i], limbs, x[i]);
          from_mpz(es[i], CT_MAX_LIMBS, e[i]);
          mont_to(xs[i], xs[i], &mm[i]);
        }
        mont_exp2(rs[0], xs[0], es[0], &mm[0], rs[1], xs[1], es[1], &mm[1], static_cast<std::uint32_t>(bits));
        for (int i = 0; i < 2; ++i) {
          expect_power(rs[i], &mm[i], x[i], e[i], m[i], "round " + std::to_string(round));
          mpz_clears(m[i], x[i], e[i], nullptr);
        }
      }
    }
  }
}

// The public-exponent powers, plain (mont_exp_public_plain on a public
// set-up) and in pairs (mont_exp2_public), on every kernel against GMP:
// exponents 3, 65537 and a long one, at the counts with IFMA paths and one
// without; 1 and even ones too, whose plain power ends with no product by
// the plain base.
TEST_F(KernelTest, PublicPowersMatchPowmOnEveryKernel) {
  const char *const exponents[] = {"3", "10001", "f0e1d2c3b4a5968778695a4b3c2d1e0f", "1", "2", "10000"};
  for (std::int32_t kernel : kernels()) {
    KERNEL_SCOPE scope(kernel);
    for (std::uint32_t limbs : {8u, 12u, 16u, 32u}) {
      if (limbs > CT_MAX_LIMBS) continue;
      for (const char *hex : exponents) {
        mpz_t e, m2, x2;
        mpz_init_set_str(e, hex, 16);
        mpz_inits(m2, x2, nullptr);
        ct_limb es[CT_MAX_LIMBS] = {};
        size_t e_count = 0;
        mpz_export(es, &e_count, -1, sizeof(ct_limb), 0, 0, e);
        const std::uint32_t e_limbs = static_cast<std::uint32_t>(e_count);
        make(limbs, 0);
        mpz_set(m2, m_);
        ct_limb mv[CT_MAX_LIMBS], xs[CT_MAX_LIMBS], rs[CT_MAX_LIMBS];
        from_mpz(mv, limbs, m_);
        MONT_MODULUS pub;
        mont_setup_public(&pub, mv, limbs);
        mpz_urandomm(a_, rng_, m_);
        from_mpz(xs, limbs, a_);
        mont_exp_public_plain(rs, xs, es, e_limbs, &pub);
        expect_power(rs, &pub, a_, e, m_, std::string("plain, e ") + hex, true);
        // A pair: the first modulus again and an all-ones one.
        MONT_MODULUS m1 = mm_;
        make(limbs, 1);
        mpz_urandomm(x2, rng_, m_);
        ct_limb x1s[CT_MAX_LIMBS], x2s[CT_MAX_LIMBS], r1[CT_MAX_LIMBS], r2[CT_MAX_LIMBS];
        from_mpz(x1s, limbs, a_);
        from_mpz(x2s, limbs, x2);
        mont_to(x1s, x1s, &m1);
        mont_to(x2s, x2s, &mm_);
        mont_exp2_public(r1, x1s, &m1, r2, x2s, &mm_, es, e_limbs);
        expect_power(r1, &m1, a_, e, m2, std::string("pair, first, e ") + hex);
        expect_power(r2, &mm_, x2, e, m_, std::string("pair, second, e ") + hex);
        mpz_clears(e, m2, x2, nullptr);
      }
    }
  }
}

// R'^2 mod m for the public powers' 52-bit form, by division steps, against
// GMP over moduli of every top-limb size (every normalising shift) and both
// digit counts.
TEST_F(KernelTest, DigitSquareMatchesGmp) {
  for (std::uint32_t limbs : {16u, 32u}) {
    if (limbs > CT_MAX_LIMBS) continue;
    const std::uint32_t digits = limbs == 16 ? 20 : 40;
    for (int round = 0; round < 200; ++round) {
      const mp_bitcnt_t bits =
          static_cast<mp_bitcnt_t>(limbs) * CT_LIMB_BITS - static_cast<mp_bitcnt_t>(round % CT_LIMB_BITS);
      mpz_urandomb(m_, rng_, bits);
      mpz_setbit(m_, bits - 1);
      mpz_setbit(m_, 0);
      ct_limb mv[CT_MAX_LIMBS], x[CT_MAX_LIMBS];
      from_mpz(mv, limbs, m_);
      MONT_MODULUS pub;
      mont_setup_public(&pub, mv, limbs);
      mont_public_square(x, &pub, digits);
      to_mpz(got_, x, limbs);
      mpz_set_ui(want_, 0);
      mpz_setbit(want_, 2 * 52 * digits);
      mpz_mod(want_, want_, m_);
      EXPECT_EQ(mpz_cmp(got_, want_), 0) << "limbs " << limbs << ", round " << round;
    }
  }
}

#if ORMVALE_CT_LIMB64
// The 52-bit digits' carry pass, native and emulated, against a scalar
// carry over the same lanes: random lanes near 2^64, and runs of 2^52 - 1
// that a carry must ripple through, across vector boundaries and above
// lane 32, for every digit count.
TEST(IfmaDigits, CarryPassMatchesAScalarCarry) {
  using Normalise = bool (*)(std::uint64_t *, const std::uint64_t *, std::uint32_t);
  std::vector<Normalise> paths = {&mont_ifma_normalise_emulated};
#if ORMVALE_CT_IFMA
  const std::int32_t before = mont_active_kernel();
  if (mont_select_kernel(MONT_KERNEL_AUTO) == MONT_KERNEL_IFMA) paths.push_back(&mont_ifma_normalise);
  mont_select_kernel(before);
#endif
  constexpr std::uint64_t MASK = (std::uint64_t(1) << 52) - 1;
  std::mt19937_64 rng(20261224);
  for (Normalise normalise : paths) {
    for (std::uint32_t d : {10u, 20u, 40u}) {
      const std::uint32_t lanes = 8 * ((d + 8) / 8);
      // Cases: 0 random lanes below 2^63; 1 every lane 2^64 - 1; 2.. a
      // run of 2^52 - 1 from lane 1 up to lane `run`, after a lane 0 that
      // overflows.
      for (std::uint32_t c = 0; c < 2 + d - 1; ++c) {
        // 64-byte aligned, as the vector loads want.
        alignas(64) std::uint64_t in[48] = {}, got[48] = {}, want[48] = {};
        for (std::uint32_t j = 0; j + 1 < d; ++j) {
          if (c == 0) in[j] = rng() >> 1;
          if (c == 1) in[j] = ~std::uint64_t(0);
          if (c >= 2) in[j] = j == 0 ? MASK + 1 : j <= c - 1 ? MASK : rng() & MASK;
        }
        in[d - 1] = rng() >> 24;  // the top lane leaves room below 2^(52 d)
        unsigned __int128 carry = 0;
        for (std::uint32_t j = 0; j < lanes; ++j) {
          const unsigned __int128 v = in[j] + carry;
          want[j] = static_cast<std::uint64_t>(v) & MASK;
          carry = v >> 52;
        }
        ASSERT_EQ(static_cast<std::uint64_t>(carry), 0u);
        ASSERT_TRUE(normalise(got, in, d));
        EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "digits " << d << ", case " << c;
      }
    }
  }
}
#endif
