// SPDX-License-Identifier: Apache-2.0
// Modular inversion, variable time, for public or blinded values.
//
// Contract: r = a^-1 mod m for a < m and an odd m, or 0 and status 1 when
// a is not invertible.  The running time and the memory addresses depend
// on a and m: only for values that are public, or uniformly random and
// unlinked to any secret (the blinding's r s).
#include <bit>
#include <cstdint>

#include "common/wipe.h"
#include "rsa/mont_kernel.h"

// The extended Euclidean algorithm on (m, a), with Lehmer's method (D. E.
// Knuth, The Art of Computer Programming, vol. 2, 4.5.2, Algorithm L): the
// quotients are found on the top TOP bits of the two remainders, as many
// as those bits determine, and applied to the full numbers at once as a
// 2x2 matrix of single-word factors.
//
// Each remainder x carries its cofactor c, x = c a mod m.  The cofactors of
// Euclid's remainders alternate in sign and never exceed m in magnitude,
// so they are kept as magnitudes over the limbs they use (they grow as the
// remainders shrink), with one sign bit for the pair: no reduction mod m
// until the end, and no pass over limbs that are still zero.
namespace {

constexpr std::uint32_t W = MONT_W;
// The width of the approximations: the factors stay below 2^TOP, so that
// a limb times a factor, twice, plus a carry fits the signed double limb.
constexpr std::uint32_t TOP = W - 3;
// Room for a cofactor (at most m) and a product's carry limb.
constexpr std::uint32_t COF_LIMBS = CT_MAX_LIMBS + 2;

// The `count` (at most 64) bits of a (n limbs) from bit pos up.
std::uint64_t bits_at(const ct_limb *a, std::uint32_t n, std::uint32_t pos, std::uint32_t count) noexcept {
  std::uint64_t v = 0;
  std::uint32_t got = 0;  // bits of v filled
  for (std::uint32_t li = pos / W, off = pos % W; li < n && got < count; ++li, off = 0) {
    v |= static_cast<std::uint64_t>(a[li] >> off) << got;
    got += W - off;
  }
  return count < 64 ? v & ((std::uint64_t(1) << count) - 1) : v;
}

// The number of significant bits of a (n limbs), by counting the leading
// zeros of its top nonzero limb.
std::uint32_t bit_length(const ct_limb *a, std::uint32_t n) noexcept {
  for (std::uint32_t i = n; i-- > 0;) {
    if (a[i] != 0) return (i + 1) * W - static_cast<std::uint32_t>(std::countl_zero(a[i]));
  }
  return 0;
}

// Significant limbs of a (at most n), at least 1.
std::uint32_t limbs_used(const ct_limb *a, std::uint32_t n) noexcept {
  while (n > 1 && a[n - 1] == 0) --n;
  return n;
}

// The factors of one run of quotient steps: the new pair is
// (A x + B y, C x + D y) for the old pair (x, y).  Entries below 2^TOP in
// magnitude; A and D have one sign, B and C the other, and `steps` says
// how many quotients went in (its parity gives the signs).
struct LEHMER_FACTORS {
  ct_limb a, b, c, d;  // the magnitudes
  std::uint32_t steps;
};

// floor(num / den) for 0 <= num, 0 < den.  A division every time: the
// quotients are small mostly, but which of them is small is random, and
// the mispredicted branches of a shortcut cost more than the division.
inline std::int64_t quotient(std::int64_t num, std::int64_t den) noexcept { return num / den; }

// Euclid's quotients of x >= y from their top bits xh >= yh, taken at the
// same position.  With `exact`, xh and yh are the numbers themselves and
// every quotient is taken, down to a zero remainder.  Otherwise a quotient
// is taken only while it is the same for both ends of the interval that
// x / y lies in, (xh + A) / (yh + C) and (xh + B) / (yh + D): then it is
// the full numbers' quotient.
LEHMER_FACTORS lehmer_steps(std::int64_t xh, std::int64_t yh, bool exact) noexcept {
  std::int64_t fa = 1, fb = 0, fc = 0, fd = 1;
  std::uint32_t steps = 0;
  for (;;) {
    std::int64_t q = 0;
    if (exact) {
      if (yh == 0) break;
      q = quotient(xh, yh);
    } else {
      const std::int64_t den = yh + fc;
      const std::int64_t den2 = yh + fd;
      if (den <= 0 || den2 <= 0) break;
      q = quotient(xh + fa, den);
      // The same quotient at the other end (two independent divisions
      // overlap; a product to check it could overflow).
      if (quotient(xh + fb, den2) != q) break;
    }
    std::int64_t t = fa - q * fc;
    fa = fc;
    fc = t;
    t = fb - q * fd;
    fb = fd;
    fd = t;
    t = xh - q * yh;
    xh = yh;
    yh = t;
    ++steps;
  }
  const auto mag = [](std::int64_t v) { return static_cast<ct_limb>(v < 0 ? -v : v); };
  return LEHMER_FACTORS{mag(fa), mag(fb), mag(fc), mag(fd), steps};
}

// One output limb of p u - q v for the magnitudes p, q below 2^TOP, as a
// signed double limb (the products stay below 2^(2W - 3)).
inline ct_swide mul_diff(ct_limb u, ct_limb p, ct_limb v, ct_limb q) noexcept {
  return static_cast<ct_swide>(static_cast<ct_wide>(u) * p) - static_cast<ct_swide>(static_cast<ct_wide>(v) * q);
}

// (x, y) = (A x + B y, C x + D y) over len limbs, in place, with the signs
// of the factors taken from the parity of the steps: both results are
// Euclid's remainders, nonnegative and no longer than x.
template <bool ODD>
void apply_to_remainders(ct_limb *x, ct_limb *y, const LEHMER_FACTORS &f, std::uint32_t len) noexcept {
  ct_swide cx = 0, cy = 0;
  for (std::uint32_t j = 0; j < len; ++j) {
    const ct_limb xj = x[j], yj = y[j];
    // Even: A, D >= 0 >= B, C.  Odd: the other way round.
    const ct_swide sx = (ODD ? mul_diff(yj, f.b, xj, f.a) : mul_diff(xj, f.a, yj, f.b)) + cx;
    const ct_swide sy = (ODD ? mul_diff(xj, f.c, yj, f.d) : mul_diff(yj, f.d, xj, f.c)) + cy;
    x[j] = static_cast<ct_limb>(sx);
    y[j] = static_cast<ct_limb>(sy);
    cx = sx >> W;
    cy = sy >> W;
  }
}

// The cofactors' magnitudes under the same factors: with the signs of
// Euclid's cofactors, |A cx + B cy| = |A| |cx| + |B| |cy|, and the same for
// the second.  Over len limbs, the results at most len + 1.
void apply_to_cofactors(ct_limb *cx, ct_limb *cy, const LEHMER_FACTORS &f, std::uint32_t len) noexcept {
  const ct_limb fa = f.a, fb = f.b, fc = f.c, fd = f.d;
  ct_limb kx = 0, ky = 0;
  for (std::uint32_t j = 0; j < len; ++j) {
    const ct_limb xj = cx[j], yj = cy[j];
    const ct_wide px = static_cast<ct_wide>(xj) * fa + kx;
    const ct_wide py = static_cast<ct_wide>(xj) * fc + ky;
    const ct_wide qx = static_cast<ct_wide>(yj) * fb + mont_lo(px);
    const ct_wide qy = static_cast<ct_wide>(yj) * fd + mont_lo(py);
    cx[j] = mont_lo(qx);
    cy[j] = mont_lo(qy);
    kx = mont_hi(px) + mont_hi(qx);
    ky = mont_hi(py) + mont_hi(qy);
  }
  cx[len] = kx;
  cy[len] = ky;
}

// x -= (q y) 2^e (x_len limbs, y_len limbs), or with add x += (q y) 2^e;
// the result must fit x_len limbs and be nonnegative.
void mul_shift_into(ct_limb *x, std::uint32_t x_len, const ct_limb *y, std::uint32_t y_len, ct_limb q, std::uint32_t e,
                    bool add) noexcept {
  const std::uint32_t off = e / W, sh = e % W;
  ct_limb carry = 0;   // of the product q y
  ct_limb prev = 0;    // the product's previous limb, for the shift
  ct_limb ripple = 0;  // the carry or borrow of the sum
  for (std::uint32_t j = 0; off + j < x_len; ++j) {
    ct_limb p = 0;
    if (j < y_len) {
      const ct_wide t = static_cast<ct_wide>(y[j]) * q + carry;
      p = mont_lo(t);
      carry = mont_hi(t);
    } else if (j == y_len) {
      p = carry;
    }
    const ct_limb shifted = sh == 0 ? p : static_cast<ct_limb>((p << sh) | (prev >> (W - sh)));
    prev = p;
    ct_limb &xj = x[off + j];
    if (add) {
      const ct_wide s = static_cast<ct_wide>(xj) + shifted + ripple;
      xj = mont_lo(s);
      ripple = mont_hi(s);
    } else {
      const ct_wide s = static_cast<ct_wide>(xj) - shifted - ripple;
      xj = mont_lo(s);
      ripple = mont_hi(s) & 1;
    }
    if (j > y_len + 1 && ripple == 0) break;  // nothing left to carry in
  }
}

// One partial quotient step where the top bits give no quotient (a much
// longer than b, or a / b too close to an integer for them): x -= q y and
// cx += q cy for a lower bound q >= 1 of x / y, so that the cofactors stay
// those of the steps of Euclid's algorithm that make up the quotient.
void partial_step(ct_limb *x, ct_limb *y, ct_limb *cx, const ct_limb *cy, std::uint32_t len,
                  std::uint32_t cof_len) noexcept {
  const std::uint32_t lx = bit_length(x, len);
  const std::uint32_t ly = bit_length(y, len);
  // x >= xh 2^sx and y < yd 2^sy, so (xh / yd) 2^(sx - sy) <= x / y.
  const std::uint32_t sx = lx > 62 ? lx - 62 : 0;
  const std::uint32_t sy = ly > 32 ? ly - 32 : 0;
  const std::uint64_t xh = bits_at(x, len, sx, 62);
  const std::uint64_t yd = bits_at(y, len, sy, 32) + (sy > 0 ? 1 : 0);
  std::uint64_t q = xh / yd;
  std::uint32_t e = 0;
  if (sx >= sy) {
    e = sx - sy;
  } else {
    const std::uint32_t down = sy - sx;
    q = down < 64 ? q >> down : 0;
  }
  if (q == 0) {
    q = 1;  // x >= y
    e = 0;
  }
  while ((q >> (W - 1)) != 0) {  // one limb for the multiplier
    q >>= 1;
    ++e;
  }
  mul_shift_into(x, len, y, len, static_cast<ct_limb>(q), e, false);
  mul_shift_into(cx, COF_LIMBS, cy, cof_len, static_cast<ct_limb>(q), e, true);
}

// x < y over n limbs, from the top limb down.
bool less_vartime(const ct_limb *x, const ct_limb *y, std::uint32_t n) noexcept {
  for (std::uint32_t i = n; i-- > 0;) {
    if (x[i] != y[i]) return x[i] < y[i];
  }
  return false;
}

void swap_pointers(ct_limb *&x, ct_limb *&y) noexcept {
  ct_limb *t = x;
  x = y;
  y = t;
}

}  // namespace

std::int32_t mont_inverse_public(ct_limb *r, const ct_limb *y, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  ct_limb ra[CT_MAX_LIMBS], rb[CT_MAX_LIMBS];
  ct_limb ca[COF_LIMBS] = {}, cb[COF_LIMBS] = {};
  for (std::uint32_t j = 0; j < n; ++j) {
    ra[j] = mm->m[j];
    rb[j] = y[j];
  }
  // The pair of remainders x >= z, from (m, a), with their cofactors: 0 for
  // m, 1 for a.  x's cofactor is negative when x_neg, z's has the other
  // sign.  Pointers are swapped, never the numbers.
  ct_limb *x = ra, *z = rb, *cx = ca, *cz = cb;
  cz[0] = 1;
  bool x_neg = true;
  std::uint32_t len = n;      // limbs of x, z no longer
  std::uint32_t cof_len = 1;  // limbs of the cofactors, at most n
  for (;;) {
    len = limbs_used(x, len);
    if (bit_length(z, len) == 0) break;
    const std::uint32_t lx = bit_length(x, len);
    const bool exact = lx <= TOP;
    const std::uint32_t pos = exact ? 0 : lx - TOP;
    const LEHMER_FACTORS f = lehmer_steps(static_cast<std::int64_t>(bits_at(x, len, pos, TOP)),
                                          static_cast<std::int64_t>(bits_at(z, len, pos, TOP)), exact);
    if (f.steps == 0) {
      partial_step(x, z, cx, cz, len, cof_len);
      const std::uint32_t grown = limbs_used(cx, n);
      if (grown > cof_len) cof_len = grown;
      if (less_vartime(x, z, len)) {
        swap_pointers(x, z);
        swap_pointers(cx, cz);
        x_neg = !x_neg;
      }
      continue;
    }
    if ((f.steps & 1) != 0) {
      apply_to_remainders<true>(x, z, f, len);
    } else {
      apply_to_remainders<false>(x, z, f, len);
    }
    apply_to_cofactors(cx, cz, f, cof_len);
    if (cof_len < n && (cx[cof_len] | cz[cof_len]) != 0) ++cof_len;
    if ((f.steps & 1) != 0) x_neg = !x_neg;
  }
  // x = gcd(m, a) = cx a mod m, with cx's sign.
  const bool ok = len == 1 && x[0] == 1;
  if (ok && x_neg && ct_is_zero(cx, n) == 0) {
    ct_sub(r, mm->m, cx, n);
  } else {
    for (std::uint32_t j = 0; j < n; ++j) r[j] = ok ? cx[j] : 0;
  }
  if (!less_vartime(r, mm->m, n)) ct_sub(r, r, mm->m, n);  // m = 1: r = 0
  secure_wipe_object(ra);
  secure_wipe_object(rb);
  secure_wipe_object(ca);
  secure_wipe_object(cb);
  return ok ? 0 : 1;
}
