// SPDX-License-Identifier: Apache-2.0
// The Montgomery constants of a public modulus (mont_setup_public in
// rsa/mp_mont.h): variable time.
//
// Contract: the modulus is public (a key's n), so the quotient estimates
// and their data-dependent corrections reveal nothing.  The values are
// those of mont_setup: R^2 mod m, R mod m and -m^-1 mod 2^W.
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "rsa/ct.h"
#include "rsa/mont_ifma.h"
#include "rsa/mont_kernel.h"
#include "rsa/mont_setup.h"
#include "rsa/mont_window.h"

namespace {

constexpr std::uint32_t W = MONT_W;

// floor((2^(2W) - 1) / t) - 2^W for a normalised limb t (top bit set): the
// quotient lies in [2^W, 2^(W+1)), so its low limb is that difference.
ct_limb reciprocal(ct_limb t) noexcept { return static_cast<ct_limb>(~static_cast<ct_wide>(0) / t); }

// floor((u1 2^W + u0) / t) for u1 < t, t normalised and v its reciprocal:
// a two-limb estimate from one product, corrected at most twice (Moeller
// and Granlund, "Improved division by invariant integers", algorithm 4).
ct_limb divide_by_limb(ct_limb u1, ct_limb u0, ct_limb t, ct_limb v) noexcept {
  const ct_wide e = static_cast<ct_wide>(v) * u1 + ((static_cast<ct_wide>(u1) << W) | u0);
  ct_limb q = static_cast<ct_limb>(mont_hi(e) + 1);
  ct_limb r = static_cast<ct_limb>(u0 - q * t);
  if (r > mont_lo(e)) {
    --q;
    r = static_cast<ct_limb>(r + t);
  }
  if (r >= t) ++q;
  return q;
}

// x = x 2^k - q d in place over n limbs (WHOLE: k = W, a shift by whole
// limbs); returns what is taken from the limb above them, the product's
// high limb and the borrow together (at most 2^W - 1, since q d[j] + carry
// < 2^(2W) - 2^W + 1).
template <bool WHOLE>
ct_limb sub_shifted(ct_limb *x, const ct_limb *d, std::uint32_t n, ct_limb q, std::uint32_t k) noexcept {
  ct_limb prev = 0, carry = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const ct_limb cur = x[j];
    ct_limb uj = prev;
    if constexpr (!WHOLE) uj = static_cast<ct_limb>((cur << k) | (prev >> (W - k)));
    const ct_wide p = static_cast<ct_wide>(q) * d[j];
    const ct_limb lo = static_cast<ct_limb>(mont_lo(p) + carry);
    const ct_limb hi = static_cast<ct_limb>(mont_hi(p) + (lo < carry ? 1 : 0));
    x[j] = static_cast<ct_limb>(uj - lo);
    carry = static_cast<ct_limb>(hi + (uj < lo ? 1 : 0));
    prev = cur;
  }
  return carry;
}

// x = x 2^k mod d for x < d over n limbs and 0 < k <= W, d normalised
// (top bit set) and v the reciprocal of its top limb: one step of long
// division on x 2^k (Knuth, TAOCP vol. 2, 4.3.1, algorithm D).  The
// estimate from the top two limbs of x 2^k over d's top limb is at most 2
// above the true quotient digit, and never below it.
void shift_mod(ct_limb *x, const ct_limb *d, std::uint32_t n, ct_limb v, std::uint32_t k) noexcept {
  // Limb j of x 2^k, from limbs j and j - 1 of x.
  const auto shifted = [k](ct_limb cur, ct_limb prev) noexcept {
    return k == W ? prev : static_cast<ct_limb>((cur << k) | (prev >> (W - k)));
  };
  const ct_limb top = k == W ? x[n - 1] : x[n - 1] >> (W - k);  // limb n
  const ct_limb next = shifted(x[n - 1], n > 1 ? x[n - 2] : 0);
  ct_limb q = top >= d[n - 1] ? ~ct_limb(0) : divide_by_limb(top, next, d[n - 1], v);
  // The estimate tested against d's second limb (Knuth's step D3): after
  // it, q is at most 1 above the digit, and above it only with a
  // probability of about 2 / 2^W, so that the adding back below is rare.
  if (n > 1 && top < d[n - 1]) {
    ct_limb rem = static_cast<ct_limb>(next - q * d[n - 1]);
    const ct_limb third = shifted(x[n - 2], n > 2 ? x[n - 3] : 0);
    for (int i = 0; i < 2; ++i) {
      if (static_cast<ct_wide>(q) * d[n - 2] <= ((static_cast<ct_wide>(rem) << W) | third)) break;
      --q;
      const ct_limb more = static_cast<ct_limb>(rem + d[n - 1]);
      if (more < rem) break;  // the remainder no longer fits a limb: q passes
      rem = more;
    }
  }
  const ct_limb carry = k == W ? sub_shifted<true>(x, d, n, q, k) : sub_shifted<false>(x, d, n, q, k);
  ct_limb over = static_cast<ct_limb>(top - carry);
  bool negative = top < carry;
  // Negative: add d back (twice at most) until the limb above wraps to 0.
  while (negative) {
    ct_limb c = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      const ct_wide t = static_cast<ct_wide>(x[j]) + d[j] + c;
      x[j] = mont_lo(t);
      c = mont_hi(t);
    }
    over = static_cast<ct_limb>(over + c);
    negative = over != 0;
  }
}

// The shift s < W that normalises m (n limbs, top limb nonzero): m 2^s
// has its top bit set.
std::uint32_t normalising_shift(const ct_limb *m, std::uint32_t n) noexcept {
  std::uint32_t s = 0;
  while (((m[n - 1] << s) >> (W - 1)) == 0) ++s;
  return s;
}

// out = x 2^s over n limbs (x 2^s < 2^(W n)); out = x / 2^s.
void shift_up(ct_limb *out, const ct_limb *x, std::uint32_t n, std::uint32_t s) noexcept {
  for (std::uint32_t j = n; j-- > 0;) {
    ct_limb v = static_cast<ct_limb>(x[j] << s);
    if (s != 0 && j > 0) v |= x[j - 1] >> (W - s);
    out[j] = v;
  }
}
void shift_down(ct_limb *out, const ct_limb *x, std::uint32_t n, std::uint32_t s) noexcept {
  for (std::uint32_t j = 0; j < n; ++j) {
    ct_limb v = s == 0 ? x[j] : static_cast<ct_limb>(x[j] >> s);
    if (s != 0 && j + 1 < n) v |= static_cast<ct_limb>(x[j + 1] << (W - s));
    out[j] = v;
  }
}

}  // namespace

void mont_setup_public(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs) noexcept {
  const std::uint32_t n = limbs;
  mont_setup_start(mm, m, n);
  if (n == 1 && m[0] == 1) return;  // everything is 0 modulo 1

  // With d = m 2^s normalised (s < W), a 2^s mod d = (a mod m) 2^s.  From
  // x = 2^(W n - 1) (below d, since m > 1 is odd), s + 1 doublings give
  // 2^(W n + s) mod d, i.e. R mod m shifted by s, and W n more (whole limbs
  // by shift_mod) give 2^(2 W n + s) mod d, R^2 mod m shifted by s.
  const std::uint32_t s = normalising_shift(m, n);
  ct_limb d[CT_MAX_LIMBS] = {};
  ct_limb x[CT_MAX_LIMBS] = {};
  shift_up(d, m, n, s);
  x[n - 1] = ct_limb(1) << (W - 1);
  ct_limb t[CT_MAX_LIMBS];
  for (std::uint32_t i = 0; i < s + 1; ++i) mont_double_mod(x, d, n, t);
  shift_down(mm->one, x, n, s);
  const ct_limb inv_top = reciprocal(d[n - 1]);
  for (std::uint32_t i = 0; i < n; ++i) shift_mod(x, d, n, inv_top, W);
  shift_down(mm->rr, x, n, s);
}

void mont_public_square(ct_limb *x, const MONT_MODULUS *mm, std::uint32_t digits) noexcept {
  // R'^2 = R^2 2^b with b = 2 (52 digits - W n): whole limbs and then the
  // rest by steps of long division, on d = m 2^s normalised.
  const std::uint32_t n = mm->limbs;
  const std::uint32_t b = 2 * (IFMA_DIGIT_BITS * digits - W * n);
  const std::uint32_t s = normalising_shift(mm->m, n);
  ct_limb d[CT_MAX_LIMBS];
  ct_limb y[CT_MAX_LIMBS];
  shift_up(d, mm->m, n, s);
  shift_up(y, mm->rr, n, s);  // rr < m: below d
  const ct_limb inv_top = reciprocal(d[n - 1]);
  for (std::uint32_t i = 0; i < b / W; ++i) shift_mod(y, d, n, inv_top, W);
  if (b % W != 0) shift_mod(y, d, n, inv_top, b % W);
  shift_down(x, y, n, s);
}

void mont_exp_public_plain(ct_limb *r, const ct_limb *x, const ct_limb *e, std::uint32_t e_limbs,
                           const MONT_MODULUS *mm) noexcept {
  if (mm->ops->exp_public_digits != nullptr) {
    ct_limb square[CT_MAX_LIMBS];
    mont_public_square(square, mm, ifma_public_digits(mm->limbs));
    mm->ops->exp_public_digits(r, x, e, e_limbs, mm, square);
    return;
  }
  // For an odd exponent of two bits or more, x^e = x^(e-1) x: the power
  // of e - 1 (e with its last bit cleared, the same squarings and the
  // products but the last) in Montgomery form, x^(e-1) R, times the plain
  // x in a Montgomery product is x^e itself, so no product converts the
  // result back.
  ct_limb y[CT_MAX_LIMBS];
  ct_limb even[CT_MAX_LIMBS];
  auto wipe = on_scope_exit([&] { secure_wipe(y, sizeof y); });
  mont_to(y, x, mm);
  if (mont_bit_length(e, e_limbs) >= 2 && (e[0] & 1) != 0) {
    for (std::uint32_t j = 0; j < e_limbs; ++j) even[j] = e[j];
    even[0] &= ~ct_limb(1);
    mont_exp_public(y, y, even, e_limbs, mm);
    mont_mul(r, y, x, mm);
    return;
  }
  mont_exp_public(y, y, e, e_limbs, mm);
  mont_from(r, y, mm);
}
