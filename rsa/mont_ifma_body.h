// SPDX-License-Identifier: Apache-2.0
// The exponentiations on 52-bit digits (the pair of CRT powers, and one or
// two public powers in lockstep), constant time in the bases and the
// moduli, written once over a vector type: rsa/mont_ifma_native.cpp
// instantiates them with the AVX-512 IFMA instructions,
// rsa/mont_ifma_emulated.cpp with plain arrays that compute the same lanes
// (the check under valgrind, and the tests of processors without the
// instructions).  Each defines its entry points with IFMA_ENTRY_POINTS
// (at the end): ifma_paths_for puts them in a modulus's table.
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
// The product is Montgomery's, digit by digit: for each digit b_i,
// y_i = (t_0 + a_0 b_i) k0 mod 2^52 makes t + a b_i + y_i m divisible by
// 2^52, and the sum moves down one digit.  It is left unreduced, as in
// Gueron's almost Montgomery multiplication (S. Gueron, "Efficient software
// implementations of modular exponentiation", J. Cryptographic Engineering
// 2 (2012) 31-43): with Y = sum y_i 2^(52 i) < R' = 2^(52 D), the result is
// (a b + Y m) / R' < (4 m^2 + R' m) / R' = m (1 + 4m / R'), which is below
// 2m for operands a, b < 2m as long as 4m < R'.  ifma_public_digits and the
// digit counts below (rsa/mont_ifma.h) give every modulus two bits of room
// above its limbs (D = 10 for 512 bits, 20 for 1024, 40 for 2048), so
// every product of the chain takes and gives numbers below 2m, a product's
// sum stays below 2^(52 D) for normalise(), and finish() reduces once with
// the one subtraction of mont_final_sub (whose input must be below 2m).  The lanes are not carried between digits: a
// lane collects at most 4 D terms below 2^52 each, far below 2^64; lane 0, which leaves the sum every step, is followed
// in a scalar with its carry.  High halves of the products land one lane up, so they are taken with a and m moved up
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
#include "rsa/mont_kernel.h"
#include "rsa/mont_window.h"

// Every loop over the vectors of a number runs whole, so that the vectors
// stay in registers; the products and the table scan are never inlined,
// which would copy their unrolled bodies into every call.
#define IFMA_UNROLL _Pragma("GCC unroll 4")

namespace {

using u64 = std::uint64_t;

template <class O, std::uint32_t D>
struct IFMA_EXP {
  using vec = typename O::vec;
  // Vectors per number, with a lane above the top digit for its high halves.
  static constexpr std::uint32_t NV = (D + 8) / 8;
  static constexpr std::uint32_t LANES = 8 * NV;
  static constexpr std::size_t VEC_LANES = 8;  // the offset step of a vector
  static constexpr std::uint32_t TABLE = 1u << CT_WINDOW;

  // What the scalar side of a product reads: the two lowest digits of a and
  // m, and k0.
  struct LOW_DIGITS {
    u64 a0, a1, m0, m1, k0;
  };

  // A modulus in digits.
  struct MOD {
    alignas(64) u64 m[LANES];
    alignas(64) u64 m_up[LANES];   // m moved up one lane
    alignas(64) u64 one[LANES];    // R mod m of the caller's Montgomery form
    alignas(64) u64 entry[LANES];  // the factor into the 52-bit form
    u64 k0;                        // -m^-1 mod 2^52
    // The products' scratch, which holds terms of their operands: here, so
    // that the owner's one wipe of this record covers it.
    alignas(64) mutable u64 ab[LANES];
    alignas(64) mutable u64 up[LANES];
    mutable LOW_DIGITS d;
  };

  // One of the two exponentiations of a pair.
  struct CHAIN : MOD {
    alignas(64) u64 table[TABLE][LANES];
    alignas(64) u64 acc[LANES];
    alignas(64) u64 sel[LANES];
  };

  IFMA_FN static void load_n(vec *v, const u64 *p) noexcept {
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) v[k] = O::load(p + VEC_LANES * k);
  }

  // The sum t (NV vectors of unreduced lanes, below 2^(52 D)) as digits.
  IFMA_FN static void normalise(u64 *r, vec *t) noexcept {
    const vec mask = O::set1(IFMA_DIGIT_MASK);
    vec carry[NV];
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      carry[k] = O::srl52(t[k]);
      t[k] = O::bit_and(t[k], mask);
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
      O::store(r + VEC_LANES * k, O::bit_and(O::add1(t[k], static_cast<std::uint32_t>((in >> (8 * k)) & 0xff)), mask));
  }

  // The almost Montgomery product (above) of C chains side by side, each
  // step of one followed by the same step of the others: r[j] = a[j] b[j] /
  // R' mod m_j, below 2 m_j, for a[j], b[j] below 2 m_j (m_j the modulus of
  // c[j]); r[j] may be a[j] or b[j].
  template <std::uint32_t C>
  IFMA_FN __attribute__((noinline)) static void almost_mont_mul(u64 *const *r, const u64 *const *a, const u64 *const *b,
                                                                const MOD *const *c) noexcept {
    vec a_v[C][NV], au[C][NV], m_v[C][NV], mu[C][NV], t_v[C][NV];
    u64 low[C], carry[C];
    IFMA_UNROLL
    for (std::uint32_t j = 0; j < C; ++j) {
      load_n(a_v[j], a[j]);
      load_n(m_v[j], c[j]->m);
      load_n(mu[j], c[j]->m_up);
      IFMA_UNROLL
      for (std::uint32_t k = 0; k < NV; ++k) {
        au[j][k] = O::up1(a_v[j][k], k > 0 ? a_v[j][k - 1] : O::zero());
        t_v[j][k] = O::zero();
      }
      c[j]->d = LOW_DIGITS{a[j][0], a[j][1], c[j]->m[0], c[j]->m[1], c[j]->k0};
      if constexpr (TERMS_AHEAD) b_terms(c[j]->ab, c[j]->up, a[j], b[j]);
      low[j] = 0;
      carry[j] = 0;
    }
    for (std::uint32_t i = 0; i < D; ++i) {
      IFMA_UNROLL
      for (std::uint32_t j = 0; j < C; ++j) {
        const MOD &cj = *c[j];
        if constexpr (!TERMS_AHEAD) b_terms_of(cj.d, b[j][i], cj.ab[i], cj.up[i]);
        step(t_v[j], a_v[j], au[j], m_v[j], mu[j], cj.d, b[j][i], cj.ab[i], cj.up[i], low[j], carry[j]);
      }
    }
    IFMA_UNROLL
    for (std::uint32_t j = 0; j < C; ++j) {
      t_v[j][0] = O::add(t_v[j][0], O::low(carry[j]));
      normalise(r[j], t_v[j]);
    }
  }

  // The pair of products of the CRT powers: almost_mont_mul<2>.
  IFMA_FN static void almost_mont_mul2(u64 *r1, const u64 *a1, const u64 *b1, const MOD &c1, u64 *r2, const u64 *a2,
                                       const u64 *b2, const MOD &c2) noexcept {
    u64 *const r[2] = {r1, r2};
    const u64 *const a[2] = {a1, a2};
    const u64 *const b[2] = {b1, b2};
    const MOD *const c[2] = {&c1, &c2};
    almost_mont_mul<2>(r, a, b, c);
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
  static constexpr bool TERMS_AHEAD = D >= 20;
  IFMA_FN static void b_terms(u64 *ab, u64 *up, const u64 *a, const u64 *b) noexcept {
    const vec a0 = O::set1(a[0]);
    const vec a1 = O::set1(a[1]);
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      const vec bk = O::load(b + VEC_LANES * k);
      O::store(ab + VEC_LANES * k, O::madd_lo(O::zero(), bk, a0));
      O::store(up + VEC_LANES * k, O::madd_hi(O::madd_lo(O::zero(), bk, a1), bk, a0));
    }
  }

  // The same for one digit, on the scalar side: one double-width product
  // gives both halves of a_0 b_i.
  static inline void b_terms_of(const LOW_DIGITS &d, u64 bi, u64 &ab, u64 &up) noexcept {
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
  IFMA_FN static inline void step(vec *t, const vec *a, const vec *a_up, const vec *m, const vec *m_up,
                                  const LOW_DIGITS &d, u64 bi, u64 ab, u64 up, u64 &low, u64 &carry) noexcept {
    const u64 s = low + ab;
    const u64 y = (s * d.k0) & IFMA_DIGIT_MASK;
    // s + (m_0 y mod 2^52) is s rounded up to a multiple of 2^52.
    carry = (s + IFMA_DIGIT_MASK) >> IFMA_DIGIT_BITS;
    low = O::lane1(t[0]) + up + ((d.m1 * y) & IFMA_DIGIT_MASK) + high_half(d.m0, y) + carry;
    const vec vb = O::set1(bi);
    const vec vy = O::set1(y);
    // The high halves are summed apart from t: its chain from one step to
    // the next is two products, an addition and the move.
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) {
      const vec hi = O::madd_hi(O::madd_hi(O::zero(), a_up[k], vb), m_up[k], vy);
      t[k] = O::add(O::madd_lo(O::madd_lo(t[k], a[k], vb), m[k], vy), hi);
    }
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) t[k] = O::down1(t[k], k + 1 < NV ? t[k + 1] : O::zero());
  }

  // out = c.table[idx], reading every entry.
  IFMA_FN __attribute__((noinline)) static void select(u64 *out, const CHAIN &c, ct_limb idx,
                                                       std::uint32_t win) noexcept {
    vec r[NV];
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) r[k] = O::zero();
    for (std::uint32_t i = 0; i < (1u << win); ++i) {
      const typename O::Pick pick = O::pick_if_equal(i, idx);
      IFMA_UNROLL
      for (std::uint32_t k = 0; k < NV; ++k) r[k] = O::pick(r[k], O::load(c.table[i] + VEC_LANES * k), pick);
    }
#if defined(ORMVALE_CT_PLANT_SELECT)  // a fault planted for tests/rsa_ct: the entry read at the secret index
    for (std::uint32_t k = 0; k < NV; ++k) r[k] = O::load(c.table[idx] + VEC_LANES * k);
#endif
    IFMA_UNROLL
    for (std::uint32_t k = 0; k < NV; ++k) O::store(out + VEC_LANES * k, r[k]);
  }

  // c for mm.  With `square` null, numbers enter and leave in mm's
  // Montgomery form; else they are plain, and `square` is R'^2 mod m.
  static void prepare(MOD &c, const MONT_MODULUS *mm, const ct_limb *square = nullptr) noexcept {
    const std::uint32_t n = mm->limbs;
    ct_limb x[CT_MAX_LIMBS];
    ifma_to_digits(c.m, LANES, mm->m, n);
    c.m_up[0] = 0;
    for (std::uint32_t j = 1; j < LANES; ++j) c.m_up[j] = c.m[j - 1];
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

  // r[j] = b[j]^e in mm[j]'s Montgomery form for the C chains and one
  // PUBLIC exponent e (e_limbs limbs), in lockstep, as mont_exp_public:
  // square and multiply over e's significant bits, constant time in the
  // bases and the moduli.  With `square` (R'^2 mod m, one chain only)
  // given, b and r are plain numbers instead.
  template <std::uint32_t C>
  IFMA_FN static void run_public(ct_limb *const *r, const ct_limb *const *b, const MONT_MODULUS *const *mm,
                                 const ct_limb *e, std::uint32_t e_limbs, const ct_limb *square) noexcept {
    static_assert(C == 1 || C == 2, "one power, or the pair of a CRT key");
    MOD c[C];
    alignas(64) u64 base[C][LANES];
    alignas(64) u64 acc[C][LANES];
    u64 *accs[C], *bases[C];
    const u64 *entries[C], *ones[C];
    const MOD *mods[C];
    for (std::uint32_t j = 0; j < C; ++j) {
      prepare(c[j], mm[j], square);
      ifma_to_digits(acc[j], LANES, b[j], mm[j]->limbs);
      accs[j] = acc[j];
      bases[j] = base[j];
      entries[j] = c[j].entry;
      ones[j] = c[j].one;
      mods[j] = &c[j];
    }
    almost_mont_mul<C>(bases, accs, entries, mods);  // b R'
    const std::uint32_t top = mont_bit_length(e, e_limbs);
    if (top == 0) {
      almost_mont_mul<C>(accs, entries, ones, mods);  // R'
    } else {
      for (std::uint32_t j = 0; j < C; ++j)
        for (std::uint32_t k = 0; k < LANES; ++k) acc[j][k] = base[j][k];
    }
    mont_public_ladder(
        e, top, [&] { almost_mont_mul<C>(accs, accs, accs, mods); },
        [&] { almost_mont_mul<C>(accs, accs, bases, mods); });
    almost_mont_mul<C>(accs, accs, ones, mods);
    for (std::uint32_t j = 0; j < C; ++j) finish(r[j], acc[j], mm[j]);
    secure_wipe(c, sizeof c);
    secure_wipe(base, sizeof base);
    secure_wipe(acc, sizeof acc);
  }

  // The entry points of rsa/mont_kernel.h: mont_exp_public and
  // mont_exp2_public on digits.
  IFMA_FN static void exp_public(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t e_limbs,
                                 const MONT_MODULUS *mm, const ct_limb *square) noexcept {
    run_public<1>(&r, &b, &mm, e, e_limbs, square);
  }
  IFMA_FN static void exp2_public(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2,
                                  const ct_limb *b2, const MONT_MODULUS *mm2, const ct_limb *e,
                                  std::uint32_t e_limbs) noexcept {
    ct_limb *const r[2] = {r1, r2};
    const ct_limb *const b[2] = {b1, b2};
    const MONT_MODULUS *const mm[2] = {mm1, mm2};
    run_public<2>(r, b, mm, e, e_limbs, nullptr);
  }

  // r1 = b1^e1, r2 = b2^e2 in mm1's and mm2's Montgomery form, as mont_exp2.
  IFMA_FN static void exp2(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                           const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2,
                           std::uint32_t e_bits) noexcept {
    const std::uint32_t n = mm1->limbs;
    const std::uint32_t win = mont_window_bits(n);
    CHAIN c1, c2;
    prepare(c1, mm1);
    prepare(c2, mm2);
    ifma_to_digits(c1.acc, LANES, b1, n);
    ifma_to_digits(c2.acc, LANES, b2, n);
    // table[0] = R' mod m, table[1] = b R' mod m, then the powers.
    almost_mont_mul2(c1.table[0], c1.entry, c1.one, c1, c2.table[0], c2.entry, c2.one, c2);
    almost_mont_mul2(c1.table[1], c1.acc, c1.entry, c1, c2.table[1], c2.acc, c2.entry, c2);
    for (std::uint32_t i = 2; i < (1u << win); ++i) {
      const std::uint32_t x = i % 2 == 0 ? i / 2 : i - 1;
      const std::uint32_t y = i % 2 == 0 ? i / 2 : 1;
      almost_mont_mul2(c1.table[i], c1.table[x], c1.table[y], c1, c2.table[i], c2.table[x], c2.table[y], c2);
    }
    const std::uint32_t e_limbs = (e_bits + MONT_W - 1) / MONT_W;
    const std::uint32_t windows = (e_bits + win - 1) / win;
    if (windows == 0) {
      for (std::uint32_t j = 0; j < LANES; ++j) {
        c1.acc[j] = c1.table[0][j];
        c2.acc[j] = c2.table[0][j];
      }
    } else {
      const std::uint32_t top_pos = (windows - 1) * win;
      select(c1.acc, c1, mont_window_at(e1, e_limbs, top_pos, win), win);
      select(c2.acc, c2, mont_window_at(e2, e_limbs, top_pos, win), win);
      for (std::uint32_t w = windows - 1; w-- > 0;) {
        for (std::uint32_t s = 0; s < win; ++s)
          almost_mont_mul2(c1.acc, c1.acc, c1.acc, c1, c2.acc, c2.acc, c2.acc, c2);
        select(c1.sel, c1, mont_window_at(e1, e_limbs, w * win, win), win);
        select(c2.sel, c2, mont_window_at(e2, e_limbs, w * win, win), win);
        almost_mont_mul2(c1.acc, c1.acc, c1.sel, c1, c2.acc, c2.acc, c2.sel, c2);
      }
    }
    // Back to the caller's form: acc R / R' = b^e R mod m, below 2m, then
    // fully reduced.
    almost_mont_mul2(c1.acc, c1.acc, c1.one, c1, c2.acc, c2.acc, c2.one, c2);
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
  using E = IFMA_EXP<O, D>;
  typename O::vec t[E::NV];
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

// The paths of this build for n limbs (mont_ifma_paths, rsa/mont_ifma.h):
// the pair of CRT powers and the pair of public powers for 8 and 16 limbs
// (512- and 1024-bit moduli), the public power for 16 and 32 limbs (1024-
// and 2048-bit moduli).
template <class O>
void ifma_paths_for(std::uint32_t n, MONT_OPS *ops) noexcept {
  switch (n) {
    case 8:
      ops->exp2_digits = &IFMA_EXP<O, 10>::exp2;
      ops->exp2_public_digits = &IFMA_EXP<O, 10>::exp2_public;
      break;
    case 16:
      ops->exp2_digits = &IFMA_EXP<O, 20>::exp2;
      ops->exp2_public_digits = &IFMA_EXP<O, 20>::exp2_public;
      ops->exp_public_digits = &IFMA_EXP<O, ifma_public_digits(16)>::exp_public;
      break;
    case 32: ops->exp_public_digits = &IFMA_EXP<O, ifma_public_digits(32)>::exp_public; break;
    default: break;
  }
}

}  // namespace

// The entry points of a build over its operations class O: the table's
// paths (PATHS), and the carry pass for the tests (NORMALISE).
#if defined(ORMVALE_TEST_SEAMS)
#define IFMA_ENTRY_POINTS(O, PATHS, NORMALISE)                                                  \
  void PATHS(std::uint32_t n, MONT_OPS *ops) noexcept { ifma_paths_for<O>(n, ops); }            \
  bool NORMALISE(std::uint64_t *digits, const std::uint64_t *lanes, std::uint32_t d) noexcept { \
    return ifma_normalise_for<O>(digits, lanes, d);                                             \
  }
#else
#define IFMA_ENTRY_POINTS(O, PATHS, NORMALISE) \
  void PATHS(std::uint32_t n, MONT_OPS *ops) noexcept { ifma_paths_for<O>(n, ops); }
#endif

#endif
