// SPDX-License-Identifier: Apache-2.0
// The 52-bit-digit dual exponentiation (rsa/mont_ifma_body.h) on plain
// arrays that compute, lane by lane, what the AVX-512 IFMA instructions
// compute.  Test builds only: it runs the same steps on any processor, and
// under valgrind, which does not run AVX-512, so that the constant-time
// check covers the algorithm that the native build runs.
#include "rsa/mp_mont.h"

#if ORMVALE_CT_LIMB64 && defined(ORMVALE_TEST_SEAMS)

#define IFMA_FN

#include "rsa/mont_ifma_body.h"

namespace {

// Stateless operations: a vector passed by value is the function's own copy, so updating it in
// place leaves the caller's vector unchanged.
struct EMULATED_OPS {
  struct VEC {
    u64 l[8];
  };
  using vec = VEC;
  static vec zero() noexcept { return vec{}; }
  static vec set1(u64 x) noexcept {
    vec r;
    for (u64 &v : r.l) v = x;
    return r;
  }
  // Value-initialising r clears the other seven lanes, so adding the result changes lane 0 alone,
  // as the final carry of a product needs.
  static vec low(u64 x) noexcept {
    vec r{};
    r.l[0] = x;
    return r;
  }
  static vec load(const u64 *p) noexcept {
    vec r;
    for (int j = 0; j < 8; ++j) r.l[j] = p[j];
    return r;
  }
  static void store(u64 *p, const vec &v) noexcept {
    for (int j = 0; j < 8; ++j) p[j] = v.l[j];
  }
  // Both operands are cut to 52 bits first, as the instructions do, so the product stays below
  // 2^104 and needs the double-width type.
  static ct_wide product(u64 a, u64 b) noexcept {
    return static_cast<ct_wide>(a & IFMA_DIGIT_MASK) * (b & IFMA_DIGIT_MASK);
  }
  // Only the product's low half is masked; the sum keeps all 64 bits, since lanes collect many
  // terms before normalise() carries them.
  static vec madd_lo(vec c, const vec &a, const vec &b) noexcept {
    for (int j = 0; j < 8; ++j) c.l[j] += mont_lo(product(a.l[j], b.l[j])) & IFMA_DIGIT_MASK;
    return c;
  }
  // No mask is needed here: a product below 2^104 shifted down by 52 is already below 2^52.
  static vec madd_hi(vec c, const vec &a, const vec &b) noexcept {
    for (int j = 0; j < 8; ++j) c.l[j] += mont_lo(product(a.l[j], b.l[j]) >> IFMA_DIGIT_BITS);
    return c;
  }
  static vec add(vec a, const vec &b) noexcept {
    for (int j = 0; j < 8; ++j) a.l[j] += b.l[j];
    return a;
  }
  static vec bit_and(vec a, const vec &b) noexcept {
    for (int j = 0; j < 8; ++j) a.l[j] &= b.l[j];
    return a;
  }
  static vec bit_or(vec a, const vec &b) noexcept {
    for (int j = 0; j < 8; ++j) a.l[j] |= b.l[j];
    return a;
  }
  static vec srl52(vec a) noexcept {
    for (u64 &v : a.l) v >>= IFMA_DIGIT_BITS;
    return a;
  }
  // With digits 0..7 in lo and 8..15 in hi, the result holds digits 1..8.
  static vec down1(const vec &lo, const vec &hi) noexcept {
    vec r;
    for (int j = 0; j < 7; ++j) r.l[j] = lo.l[j + 1];
    r.l[7] = hi.l[0];
    return r;
  }
  // With digits 8..15 in cur and 0..7 in prev, the result holds digits 7..14.
  static vec up1(const vec &cur, const vec &prev) noexcept {
    vec r;
    r.l[0] = prev.l[7];
    for (int j = 1; j < 8; ++j) r.l[j] = cur.l[j - 1];
    return r;
  }
  static u64 lane1(const vec &v) noexcept { return v.l[1]; }
  // The shift leaves zero for 2^52 - 1 and one for 2^52, so the bit is set exactly from 2^52 up,
  // without a branch on the lane.
  static std::uint32_t over_mask(const vec &v) noexcept {
    std::uint32_t m = 0;
    for (int j = 0; j < 8; ++j) m |= static_cast<std::uint32_t>(ct_mask_nonzero(v.l[j] >> IFMA_DIGIT_BITS) & 1u) << j;
    return m;
  }
  static std::uint32_t full_mask(const vec &v) noexcept {
    std::uint32_t m = 0;
    for (int j = 0; j < 8; ++j) m |= static_cast<std::uint32_t>(ct_mask_eq(v.l[j], IFMA_DIGIT_MASK) & 1u) << j;
    return m;
  }
  using Pick = u64;
  // The pick is a whole-word mask, which ct_select applies to every lane alike.
  static Pick pick_if_equal(std::uint32_t i, ct_limb x) noexcept { return ct_mask_eq(static_cast<ct_limb>(i), x); }
  static vec pick(vec r, const vec &v, Pick p) noexcept {
    for (int j = 0; j < 8; ++j) r.l[j] = ct_select(p, v.l[j], r.l[j]);
    return r;
  }
  // A lane of 2^52 - 1 becomes 2^52 here; normalise() then masks it to 0, its carry being already
  // counted in the mask.
  static vec add1(vec v, std::uint32_t mask) noexcept {
    for (int j = 0; j < 8; ++j) v.l[j] += (mask >> j) & 1u;
    return v;
  }
};

}  // namespace

IFMA_ENTRY_POINTS(EMULATED_OPS, mont_ifma_emulated_paths, mont_ifma_normalise_emulated)

#endif
