// SPDX-License-Identifier: Apache-2.0
// The bodies of the portable Montgomery kernels, included by
// mont_kernels.cpp (the unrolled instances for the RSA sizes, with
// CT_UNROLL asking for full unrolling) and mont_kernel_generic.cpp (the
// one loop for any other count, with CT_UNROLL empty): the same source
// either way.  See mont_kernels.cpp for the contract.
#ifndef ORMVALE_RSA_MONT_KERNEL_BODY_H
#define ORMVALE_RSA_MONT_KERNEL_BODY_H

#ifndef CT_UNROLL
#error "define CT_UNROLL before including rsa/mont_kernel_body.h"
#endif

#include "rsa/ct.h"
#include "rsa/mont_internal.h"

namespace {

constexpr std::uint32_t W = MONT_W;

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

}  // namespace

#endif
