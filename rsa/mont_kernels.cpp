// SPDX-License-Identifier: Apache-2.0
// The portable Montgomery kernels: product and square of n-limb numbers by
// product scanning, with the reduction folded into the same columns.
//
// Contract: r = a b R^-1 mod m (r = a^2 R^-1 mod m), fully reduced, for
// a b < m R; r may be a or b; t is MONT_SCRATCH limbs of scratch that the
// caller wipes.  Constant time: the instructions and the addresses depend
// on n only.  The kernels are templates over the limb count N so that the
// compiler unrolls them for the counts of the RSA sizes; N = 0 is the
// generic kernel whose count comes at run time.
#include "rsa/ct.h"
#include "rsa/mont_internal.h"

namespace {

constexpr std::uint32_t W = MONT_W;

// Full unrolling of the kernels' loops for the fixed sizes.  GCC needs to be
// asked; Clang unrolls by its own measure and warns on a request it cannot
// honour (the generic kernel).
#if defined(__GNUC__) && !defined(__clang__)
#define CT_UNROLL _Pragma("GCC unroll 64")
#else
#define CT_UNROLL
#endif

inline ct_limb lo(ct_wide x) noexcept { return mont_lo(x); }
inline ct_limb hi(ct_wide x) noexcept { return mont_hi(x); }

// (c0, c1, c2) += a b: the three-limb column accumulator of product scanning.
inline void mac(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb a, ct_limb b) noexcept {
  const ct_wide p = static_cast<ct_wide>(a) * b;
  const ct_wide acc = ((static_cast<ct_wide>(c1) << W) | c0) + p;
  c2 = static_cast<ct_limb>(c2 + (acc < p));
  c0 = lo(acc);
  c1 = hi(acc);
}

// Column k sums a_i b_(k-i) and u_j m_(k-j); for k < n the digit u_k is
// chosen so that column k vanishes.  The running sum stays in three limbs
// and no row is stored and reloaded, which keeps the carry chains in
// registers.  t: the digits u, then the result.
template <std::uint32_t N>
void mul_k(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0,
           std::uint32_t len, ct_limb *t) noexcept {
  const std::uint32_t n = N ? N : len;
  ct_limb *u = t;
  ct_limb *res = t + n;
  ct_limb c0 = 0, c1 = 0, c2 = 0;
  CT_UNROLL
  for (std::uint32_t k = 0; k < n; ++k) {
    CT_UNROLL
    for (std::uint32_t i = 0; i <= k; ++i) mac(c0, c1, c2, a[i], b[k - i]);
    CT_UNROLL
    for (std::uint32_t j = 0; j < k; ++j) mac(c0, c1, c2, u[j], m[k - j]);
    u[k] = static_cast<ct_limb>(c0 * k0);
    mac(c0, c1, c2, u[k], m[0]);
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  CT_UNROLL
  for (std::uint32_t k = n; k < 2 * n - 1; ++k) {
    CT_UNROLL
    for (std::uint32_t i = k - n + 1; i < n; ++i) {
      mac(c0, c1, c2, a[i], b[k - i]);
      mac(c0, c1, c2, u[i], m[k - i]);
    }
    res[k - n] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  res[n - 1] = c0;
  mont_final_sub(r, res, c1, m, n);
}

// The same columns with each cross product a_i a_j (i < j) summed once and
// doubled.
template <std::uint32_t N>
void sqr_k(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t len,
           ct_limb *t) noexcept {
  const std::uint32_t n = N ? N : len;
  ct_limb *u = t;
  ct_limb *res = t + n;
  ct_limb c0 = 0, c1 = 0, c2 = 0;
  CT_UNROLL
  for (std::uint32_t k = 0; k < 2 * n - 1; ++k) {
    // The square's part of column k: indices i < j with i + j = k.
    const std::uint32_t lo_i = k < n ? 0 : k - n + 1;
    ct_limb d0 = 0, d1 = 0, d2 = 0;
    std::uint32_t i = lo_i;
    std::uint32_t j = k - lo_i;
    CT_UNROLL
    for (; i < j; ++i, --j) mac(d0, d1, d2, a[i], a[j]);
    d2 = static_cast<ct_limb>((d2 << 1) | (d1 >> (W - 1)));
    d1 = static_cast<ct_limb>((d1 << 1) | (d0 >> (W - 1)));
    d0 = static_cast<ct_limb>(d0 << 1);
    if (i == j) mac(d0, d1, d2, a[i], a[i]);
    const ct_wide dd = (static_cast<ct_wide>(d1) << W) | d0;
    const ct_wide acc = ((static_cast<ct_wide>(c1) << W) | c0) + dd;
    c2 = static_cast<ct_limb>(c2 + d2 + (acc < dd));
    c0 = lo(acc);
    c1 = hi(acc);
    if (k < n) {
      CT_UNROLL
      for (std::uint32_t v = 0; v < k; ++v) mac(c0, c1, c2, u[v], m[k - v]);
      u[k] = static_cast<ct_limb>(c0 * k0);
      mac(c0, c1, c2, u[k], m[0]);
    } else {
      CT_UNROLL
      for (std::uint32_t v = k - n + 1; v < n; ++v) mac(c0, c1, c2, u[v], m[k - v]);
      res[k - n] = c0;
    }
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  res[n - 1] = c0;
  mont_final_sub(r, res, c1, m, n);
}

template <std::uint32_t N>
constexpr MONT_KERNEL kernel_of() {
  return MONT_KERNEL{&mul_k<N>, &sqr_k<N>};
}

}  // namespace

void mont_final_sub(ct_limb *r, const ct_limb *t, ct_limb top, const ct_limb *m,
                    std::uint32_t n) noexcept {
  ct_limb borrow = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    ct_wide s = static_cast<ct_wide>(t[j]) - m[j] - borrow;
    r[j] = lo(s);
    borrow = hi(s) & 1;
  }
  const ct_limb use_diff = ct_mask_nonzero(static_cast<ct_limb>(top | (borrow ^ 1)));
  // r holds t - m; put t back where the difference is not wanted.
  for (std::uint32_t j = 0; j < n; ++j) r[j] = ct_select(use_diff, r[j], t[j]);
}

// The limb counts of the RSA sizes (512- to 2048-bit moduli and their
// primes) get unrolled kernels; any other count runs the generic one.
MONT_KERNEL mont_portable_kernel(std::uint32_t n) noexcept {
  switch (n) {
#if ORMVALE_CT_LIMB64
    case 4: return kernel_of<4>();
    case 6: return kernel_of<6>();
    case 8: return kernel_of<8>();
    case 12: return kernel_of<12>();
    case 16: return kernel_of<16>();
    case 24: return kernel_of<24>();
    case 32: return kernel_of<32>();
#else
    case 8: return kernel_of<8>();
    case 12: return kernel_of<12>();
    case 16: return kernel_of<16>();
    case 24: return kernel_of<24>();
    case 32: return kernel_of<32>();
    case 48: return kernel_of<48>();
    case 64: return kernel_of<64>();
#endif
    default: return kernel_of<0>();
  }
}
