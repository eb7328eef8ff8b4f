// SPDX-License-Identifier: Apache-2.0
// Modular inversion, variable time, for public or blinded values.
//
// Contract: r = a^-1 mod m for a < m and an odd m, or 0 and status 1 when
// a is not invertible.  The running time and the memory addresses depend
// on a and m: only for values that are public, or uniformly random and
// unlinked to any secret (the blinding's r s).
#include <type_traits>

#include "common/wipe.h"
#include "rsa/ct.h"
#include "rsa/mont_kernel.h"
#include "rsa/mont_window.h"

// Modular inversion by the binary extended Euclidean algorithm, thirty
// steps at a time on 62-bit approximations of the two values (T. Pornin,
// "Optimized Binary GCD for Modular Inversion", 2020).  Each step keeps
// u a = x and v a = y mod m for the pair (x, y), which starts at (a, m).
// Variable time: it is used on public or blinded values only.
namespace {

constexpr std::uint32_t W = MONT_W;
constexpr std::uint32_t STEPS = 30;
constexpr std::uint32_t WIDE_LIMBS = CT_MAX_LIMBS + 1;
typedef std::make_signed_t<ct_limb> ct_slimb;

// 32 bits of a starting at bit pos.
std::uint64_t bits32_at(const ct_limb *a, std::uint32_t n, std::uint32_t pos) noexcept {
  const std::uint32_t li = pos / W;
  const std::uint32_t off = pos % W;
  std::uint64_t v = li < n ? static_cast<std::uint64_t>(a[li] >> off) : 0;
  if (off > W - 32 && li + 1 < n) v |= static_cast<std::uint64_t>(a[li + 1]) << (W - off);
  return v & 0xFFFFFFFFu;
}

// x f as a signed double-limb product, with one limb-by-limb multiply (a
// signed double-width multiply would take three).
inline ct_swide smul(ct_limb x, std::int64_t f) noexcept {
#if ORMVALE_CT_LIMB64
  ct_wide p = static_cast<ct_wide>(x) * static_cast<std::uint64_t>(f);
  if (f < 0) p -= static_cast<ct_wide>(x) << W;
  return static_cast<ct_swide>(p);
#else
  return static_cast<ct_swide>(x) * f;
#endif
}

// (a, b) = ((a f0 + b g0) / 2^STEPS, (a f1 + b g1) / 2^STEPS) over n limbs,
// the divisions exact; returns the signs (bit 0: a negative, bit 1: b).
// One pass over both, the shift folded in.
std::uint32_t update_ab(ct_limb *a, ct_limb *b, std::int64_t f0, std::int64_t g0, std::int64_t f1, std::int64_t g1,
                        std::uint32_t n) noexcept {
  ct_swide ca = 0, cb = 0;
  ct_limb pa = 0, pb = 0;  // the previous limb of each sum, before the shift
  for (std::uint32_t j = 0; j < n; ++j) {
    const ct_swide sa = smul(a[j], f0) + smul(b[j], g0) + ca;
    const ct_swide sb = smul(a[j], f1) + smul(b[j], g1) + cb;
    const ct_limb la = static_cast<ct_limb>(sa);
    const ct_limb lb = static_cast<ct_limb>(sb);
    ca = sa >> W;
    cb = sb >> W;
    if (j > 0) {
      a[j - 1] = static_cast<ct_limb>((pa >> STEPS) | (la << (W - STEPS)));
      b[j - 1] = static_cast<ct_limb>((pb >> STEPS) | (lb << (W - STEPS)));
    }
    pa = la;
    pb = lb;
  }
  // The carries are the top limbs (sign included) of the two sums.
  const ct_limb ta = static_cast<ct_limb>(ca);
  const ct_limb tb = static_cast<ct_limb>(cb);
  a[n - 1] = static_cast<ct_limb>((pa >> STEPS) | (ta << (W - STEPS)));
  b[n - 1] = static_cast<ct_limb>((pb >> STEPS) | (tb << (W - STEPS)));
  return (ca < 0 ? 1u : 0u) | (cb < 0 ? 2u : 0u);
}

void negate(ct_limb *a, std::uint32_t limbs) noexcept {
  ct_limb carry = 1;
  for (std::uint32_t j = 0; j < limbs; ++j) {
    ct_wide s = static_cast<ct_wide>(static_cast<ct_limb>(~a[j])) + carry;
    a[j] = mont_lo(s);
    carry = mont_hi(s);
  }
}

// a < b over n limbs, from the top limb down (variable time).
bool less_vartime(const ct_limb *a, const ct_limb *b, std::uint32_t n) noexcept {
  for (std::uint32_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// x from the n limbs and the signed top limb of (u f + v g + lambda m) /
// 2^STEPS, brought from (-m, 2m) into [0, m).
void bring_into_range(ct_limb *x, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  if ((x[n] >> (W - 1)) != 0) {
    x[n] = static_cast<ct_limb>(x[n] + ct_add(x, x, mm->m, n));
  } else if (x[n] != 0 || !less_vartime(x, mm->m, n)) {
    x[n] = static_cast<ct_limb>(x[n] - ct_sub(x, x, mm->m, n));
  }
}

// x = (u f0 + v g0 + lambda0 m) / 2^STEPS and y = (u f1 + v g1 + lambda1 m)
// / 2^STEPS, each lambda making its division exact, then both brought
// into [0, m): that is (u f + v g) / 2^STEPS mod m, for both pairs of
// factors in one pass over u, v and m.  x and y have n + 1 limbs of
// scratch; u, v < m over n limbs.
void update_uv(ct_limb *x, ct_limb *y, const ct_limb *u, const ct_limb *v, std::int64_t f0, std::int64_t g0,
               std::int64_t f1, std::int64_t g1, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  const ct_limb mask = (ct_limb(1) << STEPS) - 1;
  ct_swide cx = 0, cy = 0;
  ct_limb px = 0, py = 0;
  ct_limb lx = 0, ly = 0;  // the two lambdas
  for (std::uint32_t j = 0; j < n; ++j) {
    ct_swide sx = smul(u[j], f0) + smul(v[j], g0) + cx;
    ct_swide sy = smul(u[j], f1) + smul(v[j], g1) + cy;
    if (j == 0) {
      lx = static_cast<ct_limb>((static_cast<ct_limb>(sx) * mm->m0inv) & mask);
      ly = static_cast<ct_limb>((static_cast<ct_limb>(sy) * mm->m0inv) & mask);
    }
    sx += static_cast<ct_swide>(static_cast<ct_wide>(lx) * mm->m[j]);
    sy += static_cast<ct_swide>(static_cast<ct_wide>(ly) * mm->m[j]);
    const ct_limb ox = static_cast<ct_limb>(sx);
    const ct_limb oy = static_cast<ct_limb>(sy);
    cx = sx >> W;
    cy = sy >> W;
    if (j > 0) {
      x[j - 1] = static_cast<ct_limb>((px >> STEPS) | (ox << (W - STEPS)));
      y[j - 1] = static_cast<ct_limb>((py >> STEPS) | (oy << (W - STEPS)));
    }
    px = ox;
    py = oy;
  }
  const ct_limb tx = static_cast<ct_limb>(cx);
  const ct_limb ty = static_cast<ct_limb>(cy);
  x[n - 1] = static_cast<ct_limb>((px >> STEPS) | (tx << (W - STEPS)));
  y[n - 1] = static_cast<ct_limb>((py >> STEPS) | (ty << (W - STEPS)));
  x[n] = static_cast<ct_limb>(static_cast<ct_slimb>(tx) >> STEPS);
  y[n] = static_cast<ct_limb>(static_cast<ct_slimb>(ty) >> STEPS);
  // Now -m < x, y < 2m.
  bring_into_range(x, mm);
  bring_into_range(y, mm);
}

// The 62-bit approximations of a and b (len limbs, not both zero): their
// low STEPS bits, and above them 32 bits from the top of the longer one,
// so that the next STEPS steps on them take the decisions the steps on a
// and b would take.
void approximate(std::uint64_t *xa, std::uint64_t *xb, const ct_limb *a, const ct_limb *b, std::uint32_t la,
                 std::uint32_t len) noexcept {
  const std::uint32_t lb = mont_bit_length(b, len);
  std::uint32_t top = la > lb ? la : lb;
  if (top < 2 * STEPS + 2) top = 2 * STEPS + 2;
  const std::uint64_t low = (std::uint64_t(1) << STEPS) - 1;
  *xa = (static_cast<std::uint64_t>(a[0]) & low) | (bits32_at(a, len, top - 32) << STEPS);
  *xb = (static_cast<std::uint64_t>(b[0]) & low) | (bits32_at(b, len, top - 32) << STEPS);
}

// The factors of STEPS steps: the new (a, b) is ((a f0 + b g0),
// (a f1 + b g1)) / 2^STEPS.
struct STEP_FACTORS {
  std::int64_t f0, g0, f1, g1;
};

// STEPS steps of the binary algorithm on the approximations, with masks
// rather than branches (the branches would be mispredicted half of the
// time): when xa is odd, swap so that xa >= xb, then xa -= xb; always
// halve xa.  xa, xb < 2^62, so the top bit of xa - xb is the borrow.
STEP_FACTORS run_steps(std::uint64_t xa, std::uint64_t xb) noexcept {
  std::uint64_t uf0 = 1, ug0 = 0, uf1 = 0, ug1 = 1;  // two's complement
  for (std::uint32_t i = 0; i < STEPS; ++i) {
    const std::uint64_t odd = 0 - (xa & 1);
    const std::uint64_t swap = odd & (0 - ((xa - xb) >> 63));
    std::uint64_t t = (xa ^ xb) & swap;
    xa ^= t;
    xb ^= t;
    t = (uf0 ^ uf1) & swap;
    uf0 ^= t;
    uf1 ^= t;
    t = (ug0 ^ ug1) & swap;
    ug0 ^= t;
    ug1 ^= t;
    xa -= xb & odd;
    uf0 -= uf1 & odd;
    ug0 -= ug1 & odd;
    xa >>= 1;
    uf1 <<= 1;
    ug1 <<= 1;
  }
  return STEP_FACTORS{static_cast<std::int64_t>(uf0), static_cast<std::int64_t>(ug0), static_cast<std::int64_t>(uf1),
                      static_cast<std::int64_t>(ug1)};
}

// Applies the factors to (a, b) over len limbs, made nonnegative, and to
// (u, v) modulo m, through the scratch pair (nu, nv).
void apply_steps(ct_limb *a, ct_limb *b, ct_limb *u, ct_limb *v, ct_limb *nu, ct_limb *nv, STEP_FACTORS f,
                 std::uint32_t len, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t neg = update_ab(a, b, f.f0, f.g0, f.f1, f.g1, len);
  if (neg & 1) {
    negate(a, len);
    f.f0 = -f.f0;
    f.g0 = -f.g0;
  }
  if (neg & 2) {
    negate(b, len);
    f.f1 = -f.f1;
    f.g1 = -f.g1;
  }
  update_uv(nu, nv, u, v, f.f0, f.g0, f.f1, f.g1, mm);
  for (std::uint32_t j = 0; j < mm->limbs; ++j) {
    u[j] = nu[j];
    v[j] = nv[j];
  }
}

}  // namespace

std::int32_t mont_inverse_public(ct_limb *r, const ct_limb *y, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  ct_limb a[CT_MAX_LIMBS] = {};
  ct_limb b[CT_MAX_LIMBS] = {};
  ct_limb u[WIDE_LIMBS] = {};
  ct_limb v[WIDE_LIMBS] = {};
  ct_limb nu[WIDE_LIMBS];
  ct_limb nv[WIDE_LIMBS];
  for (std::uint32_t j = 0; j < n; ++j) {
    a[j] = y[j];
    b[j] = mm->m[j];
  }
  u[0] = 1;
  // 2 len(m) - 1 steps always suffice; stop earlier once a is zero.  a and
  // b only shrink, so the passes over them run over their current length.
  const std::uint32_t rounds = (2 * n * W + STEPS - 1) / STEPS + 1;
  std::uint32_t len = n;
  for (std::uint32_t round = 0; round < rounds; ++round) {
    while (len > 1 && a[len - 1] == 0 && b[len - 1] == 0) --len;
    const std::uint32_t la = mont_bit_length(a, len);
    if (la == 0) break;
    std::uint64_t xa = 0, xb = 0;
    approximate(&xa, &xb, a, b, la, len);
    apply_steps(a, b, u, v, nu, nv, run_steps(xa, xb), len, mm);
  }
  ct_limb one[CT_MAX_LIMBS] = {1};
  const bool ok = mont_bit_length(a, n) == 0 && ct_equal(b, one, n) != 0;
  for (std::uint32_t j = 0; j < n; ++j) r[j] = ok ? v[j] : 0;
  secure_wipe(a, sizeof a);
  secure_wipe(b, sizeof b);
  secure_wipe(u, sizeof u);
  secure_wipe(v, sizeof v);
  secure_wipe(nu, sizeof nu);
  secure_wipe(nv, sizeof nv);
  return ok ? 0 : 1;
}
