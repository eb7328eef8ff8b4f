// SPDX-License-Identifier: Apache-2.0
// Two constant-time exponentiations in lockstep on 52-bit digits, written
// once over a vector type: rsa/mont_ifma_native.cpp instantiates it with
// the AVX-512 IFMA instructions, rsa/mont_ifma_emulated.cpp with plain
// arrays that compute the same lanes (the check under valgrind, and the
// tests of processors without the instructions).
//
// The including file defines IFMA_FN (the attributes of every function
// here) and an operations class O with:
//   V                        a vector of 8 lanes of 64 bits
//   zero() set1(x) low(x)    all lanes 0; all lanes x; lane 0 x, others 0
//   load(p) store(p, v)      8 lanes at p, 64-byte aligned
//   madd_lo(c, a, b)         c + the low 52 bits of a b, lane by lane
//   madd_hi(c, a, b)         c + bits 52..103 of a b (a, b taken mod 2^52)
//   add and_ srl52           lane-wise sum, and, shift right by 52
//   down1(lo, hi)            lanes of lo moved down one, hi's lane 0 on top
//   up1(cur, prev)           lanes of cur moved up one, prev's lane 7 below
//   lane1(v)                 lane 1
//   over_mask(v) full_mask(v) bit j set where lane j > 2^52 - 1, == 2^52 - 1
//   add1(v, mask)            v + 1 in the lanes of mask's bits
//   Pick pick_if_equal(i, x) pick(r, v, p)
//                            r, or v when the i and x of p were equal
//
// The product is Montgomery's, digit by digit (r = a b / R' mod m, left
// below 2m, never subtracted): for each digit b_i, y = (t_0 + a_0 b_i) k0
// mod 2^52 makes t + a b_i + y m divisible by 2^52, and the sum moves down
// one digit.  The lanes are not carried between digits: a lane collects at
// most 4 D terms below 2^52 each, far below 2^64; lane 0, which leaves the
// sum every step, is followed in a scalar with its carry.  High halves of
// the products land one lane up, so they are taken with a and m moved up
// one lane beforehand.  No branch and no address depends on a value: the
// window picks its table entry through masks over the whole table, and
// the final carry pass resolves its chain with integer arithmetic on the
// lane masks.
#ifndef ORMVALE_RSA_MONT_IFMA_BODY_H
#define ORMVALE_RSA_MONT_IFMA_BODY_H

#include <cstddef>
#include <cstdint>

#include "common/wipe.h"
#include "rsa/ct.h"
#include "rsa/mont_ifma.h"
#include "rsa/mont_internal.h"

// Every loop over the vectors of a number runs whole, so that the vectors
// stay in registers; the products and the table scan are never inlined,
// which would copy their unrolled bodies into every call.
#define IFMA_UNROLL _Pragma("GCC unroll 4")

namespace {

using u64 = std::uint64_t;

template <class O, std::uint32_t D>
struct IfmaExp {
  using V = typename O::V;
  // Vectors per number, with a lane above the top digit for its high halves.
  static constexpr std::uint32_t NV = (D + 8) / 8;
  static constexpr std::uint32_t LANES = 8 * NV;
  static constexpr std::size_t kVecLanes = 8;  // the offset step of a vector
  static constexpr std::uint32_t TABLE = 1u << CT_WINDOW;

  // The two lowest digits of a and m, and k0: what the scalar side reads.
  struct Digits01 {
    u64 a0, a1, m0, m1, k0;
  };

  // A modulus in digits.
  struct Mod {
    alignas(64) u64 m[LANES];
    alignas(64) u64 mUp[LANES];    // m moved up one lane
    alignas(64) u64 one[LANES];    // R mod m of the caller's Montgomery form
    alignas(64) u64 entry[LANES];  // the factor into the 52-bit form
    u64 k0;                        // -m^-1 mod 2^52
    // The products' scratch, which holds terms of their operands: here, so
    // that the owner's one wipe of this record covers it.
    alignas(64) mutable u64 ab[LANES];
    alignas(64) mutable u64 up[LANES];
    mutable Digits01 d;
  };

  // One of the two exponentiations of a pair.
  struct Chain : Mod {
    alignas(64) u64 table[TABLE][LANES];
    alignas(64) u64 acc[LANES];
    alignas(64) u64 sel[LANES];
  };

  IFMA_FN static void load_n(V *v, const u64 *p) noexcept {
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) v[k] = O::load(p + kVecLanes * k);
  }

  // The sum t (NV vectors of unreduced lanes, below 2^(52 D)) as digits.
  IFMA_FN static void normalise(u64 *r, V *t) noexcept {
    const V mask = O::set1(IFMA_DIGIT_MASK);
    V carry[NV];
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      carry[k] = O::srl52(t[k]);
      t[k] = O::and_(t[k], mask);
    }
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) t[k] = O::add(t[k], O::up1(carry[k], k > 0 ? carry[k - 1] : O::zero()));
    // Now each lane is at most 2^52 - 1 + 2^12: it carries 0 or 1, and a
    // carry runs on through lanes of 2^52 - 1.  With G the lanes that carry
    // and P those that pass a carry on, (2G + P) ^ P marks every lane that
    // receives one, as in an adder's carry chain.
    // One bit per lane, and one above for the carry out of the top lane.
    static_assert(LANES < 64, "the lane masks must fit 64 bits");
    std::uint64_t g = 0, p = 0;
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      g |= static_cast<std::uint64_t>(O::over_mask(t[k])) << (8 * k);
      p |= static_cast<std::uint64_t>(O::full_mask(t[k])) << (8 * k);
    }
    const std::uint64_t in = ((g << 1) + p) ^ p;
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k)
      O::store(r + kVecLanes * k, O::and_(O::add1(t[k], static_cast<std::uint32_t>((in >> (8 * k)) & 0xff)), mask));
  }

  // r1 = a1 b1 / R' mod m1 and r2 = a2 b2 / R' mod m2 below 2m, for a, b
  // below 2m; r may be a or b.
  IFMA_FN __attribute__((noinline)) static void amm2(u64 *r1, const u64 *a1, const u64 *b1, const Mod &c1, u64 *r2,
                                                     const u64 *a2, const u64 *b2, const Mod &c2) noexcept {
    V A1[NV], A1u[NV], M1[NV], M1u[NV], T1[NV];
    V A2[NV], A2u[NV], M2[NV], M2u[NV], T2[NV];
    load_n(A1, a1);
    load_n(A2, a2);
    load_n(M1, c1.m);
    load_n(M2, c2.m);
    load_n(M1u, c1.mUp);
    load_n(M2u, c2.mUp);
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      A1u[k] = O::up1(A1[k], k > 0 ? A1[k - 1] : O::zero());
      A2u[k] = O::up1(A2[k], k > 0 ? A2[k - 1] : O::zero());
      T1[k] = O::zero();
      T2[k] = O::zero();
    }
    Digits01 &d1 = c1.d;
    Digits01 &d2 = c2.d;
    d1 = Digits01{a1[0], a1[1], c1.m[0], c1.m[1], c1.k0};
    d2 = Digits01{a2[0], a2[1], c2.m[0], c2.m[1], c2.k0};
    u64 *const ab1 = c1.ab, *const up1 = c1.up, *const ab2 = c2.ab, *const up2 = c2.up;
    if constexpr (kTermsAhead) {
      b_terms(ab1, up1, a1, b1);
      b_terms(ab2, up2, a2, b2);
    }
    u64 low1 = 0, low2 = 0, carry1 = 0, carry2 = 0;
    for (std::uint32_t i = 0; i < D; ++i) {
      if constexpr (!kTermsAhead) {
        b_terms_of(d1, b1[i], ab1[i], up1[i]);
        b_terms_of(d2, b2[i], ab2[i], up2[i]);
      }
      step(T1, A1, A1u, M1, M1u, d1, b1[i], ab1[i], up1[i], low1, carry1);
      step(T2, A2, A2u, M2, M2u, d2, b2[i], ab2[i], up2[i], low2, carry2);
    }
    T1[0] = O::add(T1[0], O::low(carry1));
    T2[0] = O::add(T2[0], O::low(carry2));
    normalise(r1, T1);
    normalise(r2, T2);
  }

  // r = a b / R' mod m below 2m, alone.
  IFMA_FN __attribute__((noinline)) static void amm1(u64 *r, const u64 *a, const u64 *b, const Mod &c) noexcept {
    V A[NV], Au[NV], M[NV], Mu[NV], T[NV];
    load_n(A, a);
    load_n(M, c.m);
    load_n(Mu, c.mUp);
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      Au[k] = O::up1(A[k], k > 0 ? A[k - 1] : O::zero());
      T[k] = O::zero();
    }
    Digits01 &d = c.d;
    d = Digits01{a[0], a[1], c.m[0], c.m[1], c.k0};
    u64 *const ab = c.ab, *const up = c.up;
    if constexpr (kTermsAhead) b_terms(ab, up, a, b);
    u64 low = 0, carry = 0;
    for (std::uint32_t i = 0; i < D; ++i) {
      if constexpr (!kTermsAhead) b_terms_of(d, b[i], ab[i], up[i]);
      step(T, A, Au, M, Mu, d, b[i], ab[i], up[i], low, carry);
    }
    T[0] = O::add(T[0], O::low(carry));
    normalise(r, T);
  }

  // Bits 52..103 of the product of two digits.
  static inline u64 high_half(u64 x, u64 y) noexcept {
    const ct_wide p = static_cast<ct_wide>(x) * y;
    return mont_lo(p >> IFMA_DIGIT_BITS);
  }

  // The digit-b terms that the scalar side needs, for every digit of b at
  // once on the vector unit: ab[i] = a_0 b_i mod 2^52 (lane 0's) and
  // up[i] = the low half of a_1 b_i plus the high half of a_0 b_i (lane
  // 1's).  b has normalised digits.
  // Ahead of the loop from 20 digits on; below, the few digits do not pay
  // for the vector stores that the scalar loads then wait for, and the
  // scalar side computes them digit by digit (b_terms_of).
  static constexpr bool kTermsAhead = D >= 20;
  IFMA_FN static void b_terms(u64 *ab, u64 *up, const u64 *a, const u64 *b) noexcept {
    const V a0 = O::set1(a[0]);
    const V a1 = O::set1(a[1]);
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      const V bk = O::load(b + kVecLanes * k);
      O::store(ab + kVecLanes * k, O::madd_lo(O::zero(), bk, a0));
      O::store(up + kVecLanes * k, O::madd_hi(O::madd_lo(O::zero(), bk, a1), bk, a0));
    }
  }

  // The same for one digit, on the scalar side: one double-width product
  // gives both halves of a_0 b_i.
  static inline void b_terms_of(const Digits01 &d, u64 bi, u64 &ab, u64 &up) noexcept {
    const ct_wide p = static_cast<ct_wide>(d.a0) * bi;
    ab = mont_lo(p) & IFMA_DIGIT_MASK;
    up = ((d.a1 * bi) & IFMA_DIGIT_MASK) + mont_lo(p >> IFMA_DIGIT_BITS);
  }

  // One digit of b for one product: t = (t + a b_i + y m) / 2^52.  `low`
  // is the true value of lane 0 (the vector's lane 0 lacks `carry`, the
  // carry out of the lane that left before it).  The scalar side computes
  // the next lane 0 itself, from lane 1 before this step and the terms
  // that this step adds to it, so that y for the next step never waits for
  // the vector sum; ab and up are the digit's b_terms.
  IFMA_FN static inline void step(V *t, const V *a, const V *aUp, const V *m, const V *mUp, const Digits01 &d, u64 bi,
                                  u64 ab, u64 up, u64 &low, u64 &carry) noexcept {
    const u64 s = low + ab;
    const u64 y = (s * d.k0) & IFMA_DIGIT_MASK;
    // s + (m_0 y mod 2^52) is s rounded up to a multiple of 2^52.
    carry = (s + IFMA_DIGIT_MASK) >> IFMA_DIGIT_BITS;
    low = O::lane1(t[0]) + up + ((d.m1 * y) & IFMA_DIGIT_MASK) + high_half(d.m0, y) + carry;
    const V vb = O::set1(bi);
    const V vy = O::set1(y);
    // The high halves are summed apart from t: its chain from one step to
    // the next is two products, an addition and the move.
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      const V hi = O::madd_hi(O::madd_hi(O::zero(), aUp[k], vb), mUp[k], vy);
      t[k] = O::add(O::madd_lo(O::madd_lo(t[k], a[k], vb), m[k], vy), hi);
    }
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) t[k] = O::down1(t[k], k + 1 < NV ? t[k + 1] : O::zero());
  }

  // out = c.table[idx], reading every entry.
  IFMA_FN __attribute__((noinline)) static void select(u64 *out, const Chain &c, ct_limb idx,
                                                       std::uint32_t win) noexcept {
    V r[NV];
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) r[k] = O::zero();
    for (std::uint32_t i = 0; i < (1u << win); ++i) {
      const typename O::Pick pick = O::pick_if_equal(i, idx);
      IFMA_UNROLL
      for (std::uint32_t k = 0; k < NV; ++k) r[k] = O::pick(r[k], O::load(c.table[i] + kVecLanes * k), pick);
    }
#if defined(ORMVALE_CT_PLANT_SELECT)  // a fault planted for tests/rsa_ct: the entry read at the secret index
    for (std::uint32_t k = 0; k < NV; ++k) r[k] = O::load(c.table[idx] + kVecLanes * k);
#endif
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) O::store(out + kVecLanes * k, r[k]);
  }

  // c for mm.  With `square` null, numbers enter and leave in mm's
  // Montgomery form; else they are plain, and `square` is R'^2 mod m.
  static void prepare(Mod &c, const MONT_MODULUS *mm, const ct_limb *square = nullptr) noexcept {
    const std::uint32_t n = mm->limbs;
    ct_limb x[CT_MAX_LIMBS];
    ifma_to_digits(c.m, LANES, mm->m, n);
    c.mUp[0] = 0;
    for (std::uint32_t j = 1; j < LANES; ++j) c.mUp[j] = c.m[j - 1];
    c.k0 = mm->m0inv & IFMA_DIGIT_MASK;
    if (square != nullptr) {
      for (std::uint32_t j = 0; j < LANES; ++j) c.one[j] = j == 0 ? 1 : 0;
      ifma_to_digits(c.entry, LANES, square, n);
      return;
    }
    ifma_to_digits(c.one, LANES, mm->one, n);
    ifma_entry_factor(x, mm, D);
    ifma_to_digits(c.entry, LANES, x, n);
    secure_wipe(x, sizeof x);
  }

  // r = b^e in mm's Montgomery form for a PUBLIC exponent e (eLimbs limbs),
  // as mont_exp_public: square and multiply over e's significant bits.
  // With `square` (R'^2 mod m) given, b and r are plain numbers instead.
  IFMA_FN static void run_public(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eLimbs,
                                 const MONT_MODULUS *mm, const ct_limb *square) noexcept {
    Mod c;
    alignas(64) u64 base[LANES];
    alignas(64) u64 acc[LANES];
    prepare(c, mm, square);
    ifma_to_digits(acc, LANES, b, mm->limbs);
    amm1(base, acc, c.entry, c);  // b R'
    const std::uint32_t top = mont_bit_length(e, eLimbs);
    if (top == 0) {
      amm1(acc, c.entry, c.one, c);  // R'
    } else {
      for (std::uint32_t j = 0; j < LANES; ++j) acc[j] = base[j];
    }
    mont_public_ladder(
        e, top, [&] { amm1(acc, acc, acc, c); }, [&] { amm1(acc, acc, base, c); });
    amm1(acc, acc, c.one, c);
    finish(r, acc, mm);
    secure_wipe(&c, sizeof c);
    secure_wipe(base, sizeof base);
    secure_wipe(acc, sizeof acc);
  }

  // r1 = b1^e mod m1 and r2 = b2^e mod m2 in their Montgomery forms for
  // one PUBLIC exponent e (eLimbs limbs), in lockstep: square and multiply
  // over e's significant bits, constant time in the bases and the moduli.
  IFMA_FN static void run_public2(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2,
                                  const ct_limb *b2, const MONT_MODULUS *mm2, const ct_limb *e,
                                  std::uint32_t eLimbs) noexcept {
    Mod c1, c2;
    alignas(64) u64 base1[LANES], base2[LANES], acc1[LANES], acc2[LANES];
    prepare(c1, mm1);
    prepare(c2, mm2);
    ifma_to_digits(acc1, LANES, b1, mm1->limbs);
    ifma_to_digits(acc2, LANES, b2, mm2->limbs);
    amm2(base1, acc1, c1.entry, c1, base2, acc2, c2.entry, c2);  // b R'
    const std::uint32_t top = mont_bit_length(e, eLimbs);
    if (top == 0) {
      amm2(acc1, c1.entry, c1.one, c1, acc2, c2.entry, c2.one, c2);  // R'
    } else {
      for (std::uint32_t j = 0; j < LANES; ++j) {
        acc1[j] = base1[j];
        acc2[j] = base2[j];
      }
    }
    mont_public_ladder(
        e, top, [&] { amm2(acc1, acc1, acc1, c1, acc2, acc2, acc2, c2); },
        [&] { amm2(acc1, acc1, base1, c1, acc2, acc2, base2, c2); });
    amm2(acc1, acc1, c1.one, c1, acc2, acc2, c2.one, c2);
    finish(r1, acc1, mm1);
    finish(r2, acc2, mm2);
    secure_wipe(&c1, sizeof c1);
    secure_wipe(&c2, sizeof c2);
    secure_wipe(base1, sizeof base1);
    secure_wipe(base2, sizeof base2);
    secure_wipe(acc1, sizeof acc1);
    secure_wipe(acc2, sizeof acc2);
  }

  // r1 = b1^e1, r2 = b2^e2 in mm1's and mm2's Montgomery form, as mont_exp2.
  IFMA_FN static void run(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                          const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t eBits) noexcept {
    const std::uint32_t n = mm1->limbs;
    const std::uint32_t win = mont_window_bits(n);
    Chain c1, c2;
    prepare(c1, mm1);
    prepare(c2, mm2);
    ifma_to_digits(c1.acc, LANES, b1, n);
    ifma_to_digits(c2.acc, LANES, b2, n);
    // table[0] = R' mod m, table[1] = b R' mod m, then the powers.
    amm2(c1.table[0], c1.entry, c1.one, c1, c2.table[0], c2.entry, c2.one, c2);
    amm2(c1.table[1], c1.acc, c1.entry, c1, c2.table[1], c2.acc, c2.entry, c2);
    for (std::uint32_t i = 2; i < (1u << win); ++i) {
      const std::uint32_t x = i % 2 == 0 ? i / 2 : i - 1;
      const std::uint32_t y = i % 2 == 0 ? i / 2 : 1;
      amm2(c1.table[i], c1.table[x], c1.table[y], c1, c2.table[i], c2.table[x], c2.table[y], c2);
    }
    const std::uint32_t eLimbs = (eBits + MONT_W - 1) / MONT_W;
    const std::uint32_t windows = (eBits + win - 1) / win;
    if (windows == 0) {
      for (std::uint32_t j = 0; j < LANES; ++j) {
        c1.acc[j] = c1.table[0][j];
        c2.acc[j] = c2.table[0][j];
      }
    } else {
      const std::uint32_t topPos = (windows - 1) * win;
      select(c1.acc, c1, mont_window_at(e1, eLimbs, topPos, win), win);
      select(c2.acc, c2, mont_window_at(e2, eLimbs, topPos, win), win);
      for (std::uint32_t w = windows - 1; w-- > 0;) {
        for (std::uint32_t s = 0; s < win; ++s) amm2(c1.acc, c1.acc, c1.acc, c1, c2.acc, c2.acc, c2.acc, c2);
        select(c1.sel, c1, mont_window_at(e1, eLimbs, w * win, win), win);
        select(c2.sel, c2, mont_window_at(e2, eLimbs, w * win, win), win);
        amm2(c1.acc, c1.acc, c1.sel, c1, c2.acc, c2.acc, c2.sel, c2);
      }
    }
    // Back to the caller's form: acc R / R' = b^e R mod m, below 2m, then
    // fully reduced.
    amm2(c1.acc, c1.acc, c1.one, c1, c2.acc, c2.acc, c2.one, c2);
    finish(r1, c1.acc, mm1);
    finish(r2, c2.acc, mm2);
    secure_wipe(&c1, sizeof c1);
    secure_wipe(&c2, sizeof c2);
  }

  static void finish(ct_limb *r, const u64 *acc, const MONT_MODULUS *mm) noexcept {
    ct_limb t[CT_MAX_LIMBS];
    const ct_limb top = ifma_from_digits(t, mm->limbs, acc, D);
    mont_final_sub(r, t, top, mm->m, mm->limbs);
    secure_wipe(t, sizeof t);
  }
};

#if defined(ORMVALE_TEST_SEAMS)
// normalise() for the tests: r (the digits) from the unreduced lanes of a
// number of D digits.
template <class O, std::uint32_t D>
IFMA_FN void ifma_normalise_d(u64 *r, const u64 *lanes) noexcept {
  using E = IfmaExp<O, D>;
  typename O::V t[E::NV];
  E::load_n(t, lanes);
  E::normalise(r, t);
}

// The same for d = 10, 20 or 40 digits; false for other counts.
template <class O>
IFMA_FN bool ifma_normalise_for(u64 *r, const u64 *lanes, std::uint32_t d) noexcept {
  switch (d) {
    case 10: ifma_normalise_d<O, 10>(r, lanes); return true;
    case 20: ifma_normalise_d<O, 20>(r, lanes); return true;
    case 40: ifma_normalise_d<O, 40>(r, lanes); return true;
    default: return false;
  }
}
#endif

// The dual exponentiation for the limb counts that have digits here (8 and
// 16 limbs, 512- and 1024-bit moduli): true when it ran.
template <class O>
IFMA_FN bool ifma_exp2_for(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                           const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2,
                           std::uint32_t eBits) noexcept {
  switch (mm1->limbs) {
    case 8: IfmaExp<O, 10>::run(r1, b1, e1, mm1, r2, b2, e2, mm2, eBits); return true;
    case 16: IfmaExp<O, 20>::run(r1, b1, e1, mm1, r2, b2, e2, mm2, eBits); return true;
    default: return false;
  }
}

// The pair of public-exponent powers for 8 and 16 limbs: true when it ran.
template <class O>
IFMA_FN bool ifma_exp2_public_for(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2,
                                  const ct_limb *b2, const MONT_MODULUS *mm2, const ct_limb *e,
                                  std::uint32_t eLimbs) noexcept {
  switch (mm1->limbs) {
    case 8: IfmaExp<O, 10>::run_public2(r1, b1, mm1, r2, b2, mm2, e, eLimbs); return true;
    case 16: IfmaExp<O, 20>::run_public2(r1, b1, mm1, r2, b2, mm2, e, eLimbs); return true;
    default: return false;
  }
}

// The public-exponent power for 16 and 32 limbs (1024- and 2048-bit
// moduli), in mm's Montgomery form or, with `square`, plain: true when it
// ran.
template <class O>
IFMA_FN bool ifma_exp_public_for(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eLimbs,
                                 const MONT_MODULUS *mm, const ct_limb *square) noexcept {
  switch (mm->limbs) {
    case 16: IfmaExp<O, ifma_public_digits(16)>::run_public(r, b, e, eLimbs, mm, square); return true;
    case 32: IfmaExp<O, ifma_public_digits(32)>::run_public(r, b, e, eLimbs, mm, square); return true;
    default: return false;
  }
}

}  // namespace

#endif
