// SPDX-License-Identifier: Apache-2.0
// Montgomery exponentiation: the constant-time fixed window (one power, or
// two of one shape in lockstep) and square-and-multiply for a public
// exponent.
//
// Contract: bases and results in Montgomery form, below the modulus.
// mont_exp and mont_exp2 run the same products and read the same addresses
// for every exponent and base of the given counts: the window's value picks
// a table entry only through masks over the whole table.  mont_exp_public
// branches on its exponent's bits and is for public exponents only.
#include <cstddef>
#include <cstring>

#include "common/wipe.h"
#include "rsa/ct.h"
#include "rsa/mont_kernel.h"
#include "rsa/mont_window.h"

namespace {

constexpr std::uint32_t W = MONT_W;
constexpr std::uint32_t TABLE_MAX = 1u << CT_WINDOW;

// out = table[idx] of 2^win entries by reading every entry: no address
// depends on idx.  Eight 64-bit limbs at a time in four 16-byte vectors
// (SSE2 on x86-64; plain limbs where the target has no vectors), then one
// vector, then single limbs: for each entry a load, an and and an or per
// vector, the entry's mask computed as the scan reaches it, so that no
// array of masks sits on the stack to be wiped.  The masks and the
// vectors' lanes are the same operations for every index.
__attribute__((noinline)) void table_select_sse2(ct_limb *out, const ct_limb *table, ct_limb idx, std::uint32_t win,
                                                 std::uint32_t n) noexcept {
  typedef ct_limb vec __attribute__((vector_size(16)));
  constexpr std::size_t L = sizeof(vec) / sizeof(ct_limb);
  const std::uint32_t entries = 1u << win;
  auto row = [&](std::uint32_t i, std::size_t j) { return table + static_cast<std::size_t>(i) * n + j; };
  auto mask = [&](std::uint32_t i) { return ct_mask_eq(static_cast<ct_limb>(i), idx); };
  std::size_t j = 0;
  // The four vectors written out, so that they stay in registers (and no
  // function returns a vector: the 32-bit build has no vector registers).
  for (; j + 4 * L <= n; j += 4 * L) {
    vec acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
    for (std::uint32_t i = 0; i < entries; ++i) {
      const vec mi = vec{} + mask(i);
      vec x0, x1, x2, x3;
      std::memcpy(&x0, row(i, j), sizeof x0);
      std::memcpy(&x1, row(i, j + L), sizeof x1);
      std::memcpy(&x2, row(i, j + 2 * L), sizeof x2);
      std::memcpy(&x3, row(i, j + 3 * L), sizeof x3);
      acc0 |= x0 & mi;
      acc1 |= x1 & mi;
      acc2 |= x2 & mi;
      acc3 |= x3 & mi;
    }
    std::memcpy(out + j, &acc0, sizeof acc0);
    std::memcpy(out + j + L, &acc1, sizeof acc1);
    std::memcpy(out + j + 2 * L, &acc2, sizeof acc2);
    std::memcpy(out + j + 3 * L, &acc3, sizeof acc3);
  }
  for (; j + L <= n; j += L) {
    vec acc = {};
    for (std::uint32_t i = 0; i < entries; ++i) {
      vec x;
      std::memcpy(&x, row(i, j), sizeof x);
      acc |= x & (vec{} + mask(i));
    }
    std::memcpy(out + j, &acc, sizeof acc);
  }
  for (; j < n; ++j) {
    ct_limb acc = 0;
    for (std::uint32_t i = 0; i < entries; ++i) acc |= *row(i, j) & mask(i);
    out[j] = acc;
  }
}

#if ORMVALE_CT_ADX
typedef ct_limb vec_avx2 __attribute__((vector_size(32)));

// One 32-byte vector at p, and one stored there.
__attribute__((target("avx2"), always_inline)) inline vec_avx2 load_avx2(const ct_limb *p) noexcept {
  vec_avx2 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
__attribute__((target("avx2"), always_inline)) inline void store_avx2(ct_limb *p, vec_avx2 x) noexcept {
  std::memcpy(p, &x, sizeof x);
}

// The same scan in 32-byte AVX2 vectors, for the processors that have them
// (mont_cpu_avx2): sixteen limbs of every entry a turn in four vectors held
// in registers, then four, then single limbs.  An entry's mask is the lane
// comparison of a running entry number with idx, the same instructions for
// every index, kept in no memory.
__attribute__((target("avx2"), noinline)) void table_select_avx2(ct_limb *out, const ct_limb *table, ct_limb idx,
                                                                 std::uint32_t win, std::uint32_t n) noexcept {
  constexpr std::uint32_t L = sizeof(vec_avx2) / sizeof(ct_limb);
  const std::uint32_t entries = 1u << win;
  const vec_avx2 want = vec_avx2{} + idx;
  std::uint32_t j = 0;
  for (; j + 4 * L <= n; j += 4 * L) {
    vec_avx2 a0 = {}, a1 = {}, a2 = {}, a3 = {}, at = {};
    for (std::uint32_t i = 0; i < entries; ++i) {
      const vec_avx2 mask = reinterpret_cast<vec_avx2>(at == want);
      const ct_limb *row = table + static_cast<std::size_t>(i) * n + j;
      a0 |= load_avx2(row) & mask;
      a1 |= load_avx2(row + L) & mask;
      a2 |= load_avx2(row + 2 * std::size_t{L}) & mask;
      a3 |= load_avx2(row + 3 * std::size_t{L}) & mask;
      at += 1;
    }
    store_avx2(out + j, a0);
    store_avx2(out + j + L, a1);
    store_avx2(out + j + 2 * std::size_t{L}, a2);
    store_avx2(out + j + 3 * std::size_t{L}, a3);
  }
  for (; j + L <= n; j += L) {
    vec_avx2 a0 = {}, at = {};
    for (std::uint32_t i = 0; i < entries; ++i) {
      a0 |= load_avx2(table + static_cast<std::size_t>(i) * n + j) & reinterpret_cast<vec_avx2>(at == want);
      at += 1;
    }
    store_avx2(out + j, a0);
  }
  for (; j < n; ++j) {
    ct_limb acc = 0;
    for (std::uint32_t i = 0; i < entries; ++i)
      acc |= table[static_cast<std::size_t>(i) * n + j] & ct_mask_eq(static_cast<ct_limb>(i), idx);
    out[j] = acc;
  }
#if defined(ORMVALE_CT_PLANT_SELECT_AVX2)  // a fault planted for tests/rsa_ct: the entry read at the secret index
  out[0] = table[static_cast<std::size_t>(idx) * n];
#endif
}
#endif

// The scan for the table's family: AVX2 beside the assembler kernels where
// the processor has it (a public choice, made once), else SSE2 or limbs.
void table_select(ct_limb *out, const ct_limb *table, ct_limb idx, std::uint32_t win, std::uint32_t n,
                  const MONT_OPS *ops) noexcept {
#if ORMVALE_CT_ADX
  if (ops->kernel != MONT_KERNEL_PORTABLE && mont_cpu_avx2()) {
    table_select_avx2(out, table, idx, win, n);
    return;
  }
#endif
  (void)ops;
  table_select_sse2(out, table, idx, win, n);
}

// table[i] = b^i in Montgomery form for i < 2^win: even powers by squaring
// the half power, odd ones by a product with b.
__attribute__((noinline)) void fill_table(ct_limb *table, const ct_limb *b, const MONT_MODULUS *mm, MONT_KERNEL k,
                                          std::uint32_t win, ct_limb *t) noexcept {
  const std::uint32_t n = mm->limbs;
  for (std::uint32_t j = 0; j < n; ++j) {
    table[j] = mm->one[j];
    table[n + j] = b[j];
  }
  auto entry = [&](std::uint32_t i) { return table + static_cast<std::size_t>(i) * n; };
  for (std::uint32_t i = 2; i < (1u << win); ++i) {
    if (i % 2 == 0) {
      k.sqr(entry(i), entry(i / 2), mm->m, mm->m0inv, n, t);
    } else {
      k.mul(entry(i), entry(i - 1), b, mm->m, mm->m0inv, n, t);
    }
  }
}

}  // namespace

void mont_exp(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t e_bits, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  const std::uint32_t win = mont_window_bits(n);
  const MONT_KERNEL k{mm->ops->mul, mm->ops->sqr};
  const ct_limb *m = mm->m;
  const ct_limb k0 = mm->m0inv;
  ct_limb table[TABLE_MAX * CT_MAX_LIMBS];
  ct_limb t[MONT_SCRATCH];
  ct_limb acc[CT_MAX_LIMBS];
  ct_limb sel[CT_MAX_LIMBS];
  fill_table(table, b, mm, k, win, t);
  const std::uint32_t e_limbs = (e_bits + W - 1) / W;
  const std::uint32_t windows = (e_bits + win - 1) / win;
  if (windows == 0) {
    for (std::uint32_t j = 0; j < n; ++j) acc[j] = mm->one[j];
  } else {
    table_select(acc, table, mont_window_at(e, e_limbs, (windows - 1) * win, win), win, n, mm->ops);
    for (std::uint32_t w = windows - 1; w-- > 0;) {
      for (std::uint32_t s = 0; s < win; ++s) k.sqr(acc, acc, m, k0, n, t);
      table_select(sel, table, mont_window_at(e, e_limbs, w * win, win), win, n, mm->ops);
      k.mul(acc, acc, sel, m, k0, n, t);
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) r[j] = acc[j];
  secure_wipe(table, sizeof table);
  secure_wipe(t, sizeof t);
  secure_wipe(acc, sizeof acc);
  secure_wipe(sel, sizeof sel);
}

void mont_exp2(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
               const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t e_bits) noexcept {
  // Public: the two moduli must have one shape and fit the half-size tables.
  const std::uint32_t n = mm1->limbs;
  if (mm2->limbs != n || n > CT_HALF_LIMBS) {
    mont_exp(r1, b1, e1, e_bits, mm1);
    mont_exp(r2, b2, e2, e_bits, mm2);
    return;
  }
  const MONT_OPS *ops = mm1->ops;
  if (ops->exp2_digits != nullptr) {
    ops->exp2_digits(r1, b1, e1, mm1, r2, b2, e2, mm2, e_bits);
    return;
  }
  const std::uint32_t win = mont_window_bits(n);
  const MONT_KERNEL k{ops->mul, ops->sqr};
  ct_limb table1[TABLE_MAX * CT_HALF_LIMBS];
  ct_limb table2[TABLE_MAX * CT_HALF_LIMBS];
  ct_limb t1[MONT_SCRATCH];
  ct_limb t2[MONT_SCRATCH];
  ct_limb acc1[CT_HALF_LIMBS];
  ct_limb acc2[CT_HALF_LIMBS];
  ct_limb sel1[CT_HALF_LIMBS];
  ct_limb sel2[CT_HALF_LIMBS];
  fill_table(table1, b1, mm1, k, win, t1);
  fill_table(table2, b2, mm2, k, win, t2);
  const std::uint32_t e_limbs = (e_bits + W - 1) / W;
  const std::uint32_t windows = (e_bits + win - 1) / win;
  if (windows == 0) {
    for (std::uint32_t j = 0; j < n; ++j) {
      acc1[j] = mm1->one[j];
      acc2[j] = mm2->one[j];
    }
  } else {
    const std::uint32_t top_pos = (windows - 1) * win;
    table_select(acc1, table1, mont_window_at(e1, e_limbs, top_pos, win), win, n, ops);
    table_select(acc2, table2, mont_window_at(e2, e_limbs, top_pos, win), win, n, ops);
    // Each step of one followed by the same step of the other: the
    // processor overlaps the serial tail of one product (the last columns
    // and the final subtraction) with the start of the next.
    for (std::uint32_t w = windows - 1; w-- > 0;) {
      for (std::uint32_t s = 0; s < win; ++s) {
        k.sqr(acc1, acc1, mm1->m, mm1->m0inv, n, t1);
        k.sqr(acc2, acc2, mm2->m, mm2->m0inv, n, t2);
      }
      table_select(sel1, table1, mont_window_at(e1, e_limbs, w * win, win), win, n, ops);
      table_select(sel2, table2, mont_window_at(e2, e_limbs, w * win, win), win, n, ops);
      k.mul(acc1, acc1, sel1, mm1->m, mm1->m0inv, n, t1);
      k.mul(acc2, acc2, sel2, mm2->m, mm2->m0inv, n, t2);
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    r1[j] = acc1[j];
    r2[j] = acc2[j];
  }
  secure_wipe(table1, sizeof table1);
  secure_wipe(table2, sizeof table2);
  secure_wipe(t1, sizeof t1);
  secure_wipe(t2, sizeof t2);
  secure_wipe(acc1, sizeof acc1);
  secure_wipe(acc2, sizeof acc2);
  secure_wipe(sel1, sizeof sel1);
  secure_wipe(sel2, sizeof sel2);
}

void mont_exp_public(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t e_limbs,
                     const MONT_MODULUS *mm) noexcept {
  const MONT_OPS *ops = mm->ops;
  if (ops->exp_public_digits != nullptr) {
    ops->exp_public_digits(r, b, e, e_limbs, mm, nullptr);
    return;
  }
  const std::uint32_t n = mm->limbs;
  const MONT_KERNEL k{ops->mul, ops->sqr};
  ct_limb t[MONT_SCRATCH];
  ct_limb acc[CT_MAX_LIMBS];
  const std::uint32_t top = mont_bit_length(e, e_limbs);
  for (std::uint32_t j = 0; j < n; ++j) acc[j] = top == 0 ? mm->one[j] : b[j];
  mont_public_ladder(
      e, top, [&] { k.sqr(acc, acc, mm->m, mm->m0inv, n, t); }, [&] { k.mul(acc, acc, b, mm->m, mm->m0inv, n, t); });
  for (std::uint32_t j = 0; j < n; ++j) r[j] = acc[j];
  secure_wipe(t, sizeof t);
  secure_wipe(acc, sizeof acc);
}

void mont_exp2_public(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2, const ct_limb *b2,
                      const MONT_MODULUS *mm2, const ct_limb *e, std::uint32_t e_limbs) noexcept {
  if (mm1->limbs == mm2->limbs && mm1->ops->exp2_public_digits != nullptr) {
    mm1->ops->exp2_public_digits(r1, b1, mm1, r2, b2, mm2, e, e_limbs);
    return;
  }
  mont_exp_public(r1, b1, e, e_limbs, mm1);
  mont_exp_public(r2, b2, e, e_limbs, mm2);
}
