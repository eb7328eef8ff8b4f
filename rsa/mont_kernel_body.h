// SPDX-License-Identifier: Apache-2.0
// The bodies of the portable Montgomery kernels, included by
// mont_kernels.cpp (the unrolled instances for the RSA sizes, with
// CT_UNROLL asking for full unrolling), mont_kernel_rolled.cpp (24 and 32
// limbs: the column loops kept, CT_UNROLL_TERMS unrolling each term loop
// by two) and mont_kernel_generic.cpp (the one loop for any other count,
// with CT_UNROLL empty): the same source every way.  CT_UNROLL applies to
// the column loops, CT_UNROLL_TERMS (CT_UNROLL when not defined) to the
// loops over the terms of a column.  An includer that defines CT_ASM_TERM
// gets the assembler term and the square's assembler fold on x86-64.
// See mont_kernels.cpp for the contract.
#ifndef ORMVALE_RSA_MONT_KERNEL_BODY_H
#define ORMVALE_RSA_MONT_KERNEL_BODY_H

#ifndef CT_UNROLL
#error "define CT_UNROLL before including rsa/mont_kernel_body.h"
#endif
#ifndef CT_UNROLL_TERMS
#define CT_UNROLL_TERMS CT_UNROLL
#endif

#include "rsa/ct.h"
#include "rsa/mont_kernel.h"

namespace {

constexpr std::uint32_t W = MONT_W;

inline ct_limb lo(ct_wide x) noexcept { return mont_lo(x); }
inline ct_limb hi(ct_wide x) noexcept { return mont_hi(x); }

// (c0, c1, c2) += (h, l), the carries computed without a comparison that a
// compiler could turn into a branch.
#if ORMVALE_CT_LIMB64
// 64-bit limbs: the carry out of the double-limb sum is the one test of
// its result against an addend, which GCC and Clang compute as the carry
// flag of the add/adc pair (add, adc, setc); the constant-time stage
// checks each compiler and level that the release uses.
inline void add_column(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb l, ct_limb h) noexcept {
  const ct_wide p = (static_cast<ct_wide>(h) << W) | l;
  const ct_wide acc = ((static_cast<ct_wide>(c1) << W) | c0) + p;
  c2 = static_cast<ct_limb>(c2 + (acc < p));
  c0 = lo(acc);
  c1 = hi(acc);
}
#else
// 32-bit limbs: explicit half-limb sums, each carry the high half of a
// double-limb sum.  The test above would compare two double-limb values,
// which is two comparisons on a 32-bit target, and GCC joins them with a
// conditional jump (i686: adc; jb); a sum's high half is add-with-carry on
// every target and tuning.
inline void add_column(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb l, ct_limb h) noexcept {
  const ct_wide s0 = static_cast<ct_wide>(c0) + l;
  const ct_wide s1 = static_cast<ct_wide>(c1) + h + hi(s0);
  c0 = lo(s0);
  c1 = lo(s1);
  c2 = static_cast<ct_limb>(c2 + hi(s1));
}
#endif

// (c0, c1, c2) += a b: the three-limb column accumulator of product scanning.
#if !ORMVALE_CT_LIMB64 && (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#define CT_MAC_X86 1
// 32-bit limbs on x86 (the 32-bit DLL, and the 32-bit-limb build of the
// tests on x86-64): one mul and one add/adc/adc chain on registers.  From
// the double-limb sums above, GCC for i686 kept the accumulator in memory
// and spent about 25 instructions a term, which made the kernels four
// times slower per term than the 64-bit ones.  mul, add and adc take the
// same time for every value.
inline void mac(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb a, ct_limb b) noexcept {
  ct_limb high;
  __asm__(
      "mull %[b]\n\t"
      "addl %%eax, %[c0]\n\t"
      "adcl %%edx, %[c1]\n\t"
      "adcl $0, %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a), "=d"(high)
      : [b] "rm"(b)
      : "cc");
}
#elif ORMVALE_CT_LIMB64 && defined(CT_ASM_TERM) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CT_MAC_X86 0
// 64-bit limbs on x86-64, for the includers that ask: the same four
// instructions.  From the double-limb sum GCC makes add, adc, setc, movzx
// and add wherever the column's carry is not folded into the next term;
// with this term the unrolled 32-limb square is a sixth shorter and a
// seventh faster.  mul, add and adc take the same time for every value.
inline void mac(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb a, ct_limb b) noexcept {
  ct_limb high;
  __asm__(
      "mulq %[b]\n\t"
      "addq %%rax, %[c0]\n\t"
      "adcq %%rdx, %[c1]\n\t"
      "adcq $0, %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a), "=d"(high)
      : [b] "rm"(b)
      : "cc");
}
#define CT_ASM_COLUMN 1
// The square's fold of its cross products into the column: d doubled in
// place (add, adc, adc), then c += d (add, adc, adc).  The shifts and the
// double-limb sum take shld, shld, add and add, adc, setc, movzx, add, add.
inline void double_column(ct_limb &d0, ct_limb &d1, ct_limb &d2) noexcept {
  __asm__(
      "addq %[d0], %[d0]\n\t"
      "adcq %[d1], %[d1]\n\t"
      "adcq %[d2], %[d2]"
      : [d0] "+r"(d0), [d1] "+r"(d1), [d2] "+r"(d2)
      :
      : "cc");
}
inline void add_column3(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb d0, ct_limb d1, ct_limb d2) noexcept {
  __asm__(
      "addq %[d0], %[c0]\n\t"
      "adcq %[d1], %[c1]\n\t"
      "adcq %[d2], %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2)
      : [d0] "rm"(d0), [d1] "rm"(d1), [d2] "rm"(d2)
      : "cc");
}
#else
#define CT_MAC_X86 0
inline void mac(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb a, ct_limb b) noexcept {
  const ct_wide p = static_cast<ct_wide>(a) * b;
  add_column(c0, c1, c2, lo(p), hi(p));
}
#endif

#ifndef CT_ASM_COLUMN
// (d0, d1, d2) *= 2 and (c0, c1, c2) += (d0, d1, d2), modulo 2^(3W): the
// square's cross products doubled and added to the column.
inline void double_column(ct_limb &d0, ct_limb &d1, ct_limb &d2) noexcept {
  d2 = static_cast<ct_limb>((d2 << 1) | (d1 >> (W - 1)));
  d1 = static_cast<ct_limb>((d1 << 1) | (d0 >> (W - 1)));
  d0 = static_cast<ct_limb>(d0 << 1);
}
inline void add_column3(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb d0, ct_limb d1, ct_limb d2) noexcept {
  add_column(c0, c1, c2, d0, d1);
  c2 = static_cast<ct_limb>(c2 + d2);
}
#endif

// The final subtraction: inlined with the count fixed for the short
// kernels, where a call and its loops cost as much as a few columns; the
// shared one for the long kernels, whose text it would only lengthen.
template <std::uint32_t N>
inline void final_sub(ct_limb *r, const ct_limb *t, ct_limb top, const ct_limb *m, std::uint32_t n) noexcept {
  if constexpr (N != 0 && N <= 8) {
    mont_final_sub_inline(r, t, top, m, N);
  } else {
    mont_final_sub(r, t, top, m, n);
  }
}

// Column k sums a_i b_(k-i) and u_j m_(k-j); for k < n the digit u_k is
// chosen so that column k vanishes.  The running sum stays in three limbs
// and no row is stored and reloaded, which keeps the carry chains in
// registers.  t: the digits u, then the result.
template <std::uint32_t N>
void mul_k(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0, std::uint32_t len,
           ct_limb *t) noexcept {
  const std::uint32_t n = N ? N : len;
  ct_limb *u = t;
  ct_limb *res = t + n;
  ct_limb c0 = 0, c1 = 0, c2 = 0;
  CT_UNROLL
  for (std::uint32_t k = 0; k < n; ++k) {
    CT_UNROLL_TERMS
    for (std::uint32_t i = 0; i <= k; ++i) mac(c0, c1, c2, a[i], b[k - i]);
    CT_UNROLL_TERMS
    for (std::uint32_t j = 0; j < k; ++j) mac(c0, c1, c2, u[j], m[k - j]);
    u[k] = static_cast<ct_limb>(c0 * k0);
    mac(c0, c1, c2, u[k], m[0]);
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  CT_UNROLL
  for (std::uint32_t k = n; k < 2 * n - 1; ++k) {
    CT_UNROLL_TERMS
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
  final_sub<N>(r, res, c1, m, n);
}

// The same columns with each cross product a_i a_j (i < j) summed once and
// doubled.
template <std::uint32_t N>
void sqr_k(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t len, ct_limb *t) noexcept {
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
    CT_UNROLL_TERMS
    for (; i < j; ++i, --j) mac(d0, d1, d2, a[i], a[j]);
    double_column(d0, d1, d2);
    if (i == j) mac(d0, d1, d2, a[i], a[i]);
    add_column3(c0, c1, c2, d0, d1, d2);
    if (k < n) {
      CT_UNROLL_TERMS
      for (std::uint32_t v = 0; v < k; ++v) mac(c0, c1, c2, u[v], m[k - v]);
      u[k] = static_cast<ct_limb>(c0 * k0);
      mac(c0, c1, c2, u[k], m[0]);
    } else {
      CT_UNROLL_TERMS
      for (std::uint32_t v = k - n + 1; v < n; ++v) mac(c0, c1, c2, u[v], m[k - v]);
      res[k - n] = c0;
    }
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  res[n - 1] = c0;
  final_sub<N>(r, res, c1, m, n);
}

}  // namespace

#endif
