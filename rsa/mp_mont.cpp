// Constant-time Montgomery arithmetic (see mp_mont.h for the contract).
//
// The kernels are templates over the limb count N so that the compiler
// unrolls them for the sizes RSA uses; N = 0 is the generic kernel whose
// count comes at run time.  The hot kernels take a caller's scratch array,
// so that an exponentiation wipes one scratch area once instead of one per
// product.
#include "rsa/mp_mont.h"

#include <atomic>
#include <type_traits>

#if ORMVALE_CT_ADX
#include <cpuid.h>
#endif

#include "common/wipe.h"
#include "rsa/ct.h"

namespace {

constexpr std::uint32_t W = CT_LIMB_BITS;
constexpr std::uint32_t TABLE_MAX = 1u << CT_WINDOW;

// The window for N limbs: 4 bits up to 512-bit moduli, where scanning a
// table of 32 entries costs more than the products it saves, else 5.
template <std::uint32_t N>
constexpr std::uint32_t window_bits() {
  return N != 0 && N * CT_LIMB_BITS <= 512 ? 4 : CT_WINDOW;
}
constexpr std::uint32_t SCRATCH = 2 * CT_MAX_LIMBS + 2;

typedef std::make_signed_t<ct_limb> ct_slimb;

// Full unrolling of the kernels' loops for the fixed sizes.  GCC needs to be
// asked; Clang unrolls by its own measure and warns on a request it cannot
// honour (the generic kernel).
#if defined(__GNUC__) && !defined(__clang__)
#define CT_UNROLL _Pragma("GCC unroll 64")
#else
#define CT_UNROLL
#endif

inline ct_limb lo(ct_wide x) noexcept { return static_cast<ct_limb>(x); }
inline ct_limb hi(ct_wide x) noexcept { return static_cast<ct_limb>(x >> W); }

// r = t - m when t (n limbs and the bit `top` above them) is at least m,
// else t; t < 2m.  r may be t or an operand of the product (no longer read).
inline void final_sub(ct_limb *r, const ct_limb *t, ct_limb top, const ct_limb *m,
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

// (c0, c1, c2) += a b: the three-limb column accumulator of product scanning.
inline void mac(ct_limb &c0, ct_limb &c1, ct_limb &c2, ct_limb a, ct_limb b) noexcept {
  const ct_wide p = static_cast<ct_wide>(a) * b;
  const ct_wide acc = ((static_cast<ct_wide>(c1) << W) | c0) + p;
  c2 = static_cast<ct_limb>(c2 + (acc < p));
  c0 = lo(acc);
  c1 = hi(acc);
}

// Montgomery product by product scanning with the reduction folded into the
// same columns: column k sums a_i b_(k-i) and u_j m_(k-j); for k < n the
// digit u_k is chosen so that column k vanishes.  The running sum stays in
// three limbs and no row is stored and reloaded, which keeps the carry
// chains in registers; for the fixed sizes every loop is unrolled.
// t: 2n scratch limbs (the digits u, then the result).
template <std::uint32_t N>
inline void mul_k(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0,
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
  final_sub(r, res, c1, m, n);
}

// Montgomery square, the same columns with each cross product a_i a_j
// (i < j) summed once and doubled.  t: 2n scratch limbs.
template <std::uint32_t N>
inline void sqr_k(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t len,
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
  final_sub(r, res, c1, m, n);
}

#if ORMVALE_CT_ADX
// Montgomery product with the x86-64 BMI2/ADX instructions, for processors
// that have them (chosen at run time, see use_adx).  Operand scanning
// (CIOS): for each limb a_i, one pass adds a_i b to t and a second adds
// u m with u = t_0 k0, dropping the limb that vanishes.  Each pass runs two
// carry chains side by side: adcx carries the sums of t's limbs, adox the
// high halves of the products into the next limb.  t[0..n-1] sit in the
// scratch array and the two limbs above them in registers; the passes are
// unrolled by the assembler (.irp over the limb offsets).  No branch
// depends on a value: the only loop counts the limbs of a.
// t: n scratch limbs.  The result satisfies the same bound as mul_k's
// ((a b + U m) / R < 2m for a b < m R) and gets the same final subtraction.
#define CT_ADX_ROW(LIST, LAST)                                                   \
  "1:\n\t"                                                                     \
  "movq (%[a]), %%rdx\n\t"                                                     \
  "xorl %k[zero], %k[zero]\n\t"                                                \
  "xorl %k[prev], %k[prev]\n\t"                                                \
  ".irp j," LIST "\n\t"                                                        \
  "mulxq 8*\\j(%[b]), %[lo], %[hi]\n\t"                                        \
  "adcxq 8*\\j(%[t]), %[lo]\n\t"                                               \
  "adoxq %[prev], %[lo]\n\t"                                                   \
  "movq %[lo], 8*\\j(%[t])\n\t"                                                \
  "movq %[hi], %[prev]\n\t"                                                    \
  ".endr\n\t"                                                                  \
  "adcxq %[zero], %[top0]\n\t"                                                 \
  "adoxq %[prev], %[top0]\n\t"                                                 \
  "movl $0, %k[top1]\n\t"                                                      \
  "adcxq %[zero], %[top1]\n\t"                                                 \
  "adoxq %[zero], %[top1]\n\t"                                                 \
  "movq (%[t]), %%rdx\n\t"                                                     \
  "imulq %[k0], %%rdx\n\t"                                                     \
  "xorl %k[zero], %k[zero]\n\t"                                                \
  "xorl %k[prev], %k[prev]\n\t"                                                \
  "mulxq (%[m]), %[lo], %[hi]\n\t"                                             \
  "adcxq (%[t]), %[lo]\n\t"                                                    \
  "adoxq %[prev], %[lo]\n\t"                                                   \
  "movq %[hi], %[prev]\n\t"                                                    \
  ".irp j," LIST "\n\t"                                                        \
  ".if \\j\n\t"                                                                \
  "mulxq 8*\\j(%[m]), %[lo], %[hi]\n\t"                                        \
  "adcxq 8*\\j(%[t]), %[lo]\n\t"                                               \
  "adoxq %[prev], %[lo]\n\t"                                                   \
  "movq %[lo], 8*(\\j-1)(%[t])\n\t"                                            \
  "movq %[hi], %[prev]\n\t"                                                    \
  ".endif\n\t"                                                                 \
  ".endr\n\t"                                                                  \
  "adcxq %[zero], %[top0]\n\t"                                                 \
  "adoxq %[prev], %[top0]\n\t"                                                 \
  "movq %[top0], 8*" LAST "(%[t])\n\t"                                         \
  "adcxq %[zero], %[top1]\n\t"                                                 \
  "adoxq %[zero], %[top1]\n\t"                                                 \
  "movq %[top1], %[top0]\n\t"                                                  \
  "leaq 8(%[a]), %[a]\n\t"                                                     \
  "decl %k[cnt]\n\t"                                                           \
  "jnz 1b\n\t"

#define CT_ADX_LIST8 "0,1,2,3,4,5,6,7"
#define CT_ADX_LIST16 CT_ADX_LIST8 ",8,9,10,11,12,13,14,15"
#define CT_ADX_LIST32 \
  CT_ADX_LIST16 ",16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"

template <std::uint32_t N>
constexpr bool has_adx_kernel() {
  return N == 8 || N == 16 || N == 32;
}

template <std::uint32_t N>
__attribute__((noinline)) void mul_adx(ct_limb *r, const ct_limb *a, const ct_limb *b,
                                       const ct_limb *m, ct_limb k0, ct_limb *t) noexcept {
  static_assert(has_adx_kernel<N>(), "no assembler kernel for this size");
  for (std::uint32_t j = 0; j < N; ++j) t[j] = 0;
  ct_limb lo, hi, prev, zero, top0 = 0, top1;
  std::uint32_t cnt = N;
  const ct_limb *ap = a;
  if constexpr (N == 8) {
    __asm__ volatile(CT_ADX_ROW(CT_ADX_LIST8, "7")
                     : [a] "+r"(ap), [cnt] "+r"(cnt), [top0] "+r"(top0), [lo] "=&r"(lo),
                       [hi] "=&r"(hi), [prev] "=&r"(prev), [zero] "=&r"(zero), [top1] "=&r"(top1)
                     : [b] "r"(b), [m] "r"(m), [t] "r"(t), [k0] "m"(k0)
                     : "rdx", "cc", "memory");
  } else if constexpr (N == 16) {
    __asm__ volatile(CT_ADX_ROW(CT_ADX_LIST16, "15")
                     : [a] "+r"(ap), [cnt] "+r"(cnt), [top0] "+r"(top0), [lo] "=&r"(lo),
                       [hi] "=&r"(hi), [prev] "=&r"(prev), [zero] "=&r"(zero), [top1] "=&r"(top1)
                     : [b] "r"(b), [m] "r"(m), [t] "r"(t), [k0] "m"(k0)
                     : "rdx", "cc", "memory");
  } else {
    __asm__ volatile(CT_ADX_ROW(CT_ADX_LIST32, "31")
                     : [a] "+r"(ap), [cnt] "+r"(cnt), [top0] "+r"(top0), [lo] "=&r"(lo),
                       [hi] "=&r"(hi), [prev] "=&r"(prev), [zero] "=&r"(zero), [top1] "=&r"(top1)
                     : [b] "r"(b), [m] "r"(m), [t] "r"(t), [k0] "m"(k0)
                     : "rdx", "cc", "memory");
  }
  final_sub(r, t, top0, m, N);
}
#endif

// The kernel choice: MONT_KERNEL_AUTO takes the assembler kernels when
// the processor has BMI2 and ADX (CPUID leaf 7, EBX bits 8 and 19).  The
// choice depends on the processor and the test seam only, never on a value.
std::atomic<std::int32_t> g_kernel{MONT_KERNEL_AUTO};

#if ORMVALE_CT_ADX
bool cpu_has_adx() noexcept {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return ((ebx >> 8) & 1) != 0 && ((ebx >> 19) & 1) != 0;
  }();
  return has;
}
#endif

bool adx_on() noexcept {
#if ORMVALE_CT_ADX
  const std::int32_t k = g_kernel.load(std::memory_order_relaxed);
  return k == MONT_KERNEL_ADX || (k == MONT_KERNEL_AUTO && cpu_has_adx());
#else
  return false;
#endif
}

// Montgomery product and square for N limbs through the chosen kernel
// (the assembler kernel squares as a product: it is still faster).
template <std::uint32_t N>
inline void mul_sel(bool fast, ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m,
                    ct_limb k0, std::uint32_t len, ct_limb *t) noexcept {
#if ORMVALE_CT_ADX
  if constexpr (has_adx_kernel<N>()) {
    if (fast) {
      mul_adx<N>(r, a, b, m, k0, t);
      return;
    }
  }
#endif
  (void)fast;
  mul_k<N>(r, a, b, m, k0, len, t);
}

template <std::uint32_t N>
inline void sqr_sel(bool fast, ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0,
                    std::uint32_t len, ct_limb *t) noexcept {
#if ORMVALE_CT_ADX
  if constexpr (has_adx_kernel<N>()) {
    if (fast) {
      mul_adx<N>(r, a, a, m, k0, t);
      return;
    }
  }
#endif
  (void)fast;
  sqr_k<N>(r, a, m, k0, len, t);
}

// The kernels on two independent operand sets, one after the other: the
// processor overlaps the serial tail of one (the last columns and the final
// subtraction) with the start of the other.
template <std::uint32_t N>
inline void mul2_k(bool fast, ct_limb *r1, const ct_limb *a1, const ct_limb *b1, const MONT_MODULUS *m1,
                   ct_limb *t1, ct_limb *r2, const ct_limb *a2, const ct_limb *b2,
                   const MONT_MODULUS *m2, ct_limb *t2, std::uint32_t len) noexcept {
  mul_sel<N>(fast, r1, a1, b1, m1->m, m1->m0inv, len, t1);
  mul_sel<N>(fast, r2, a2, b2, m2->m, m2->m0inv, len, t2);
}

template <std::uint32_t N>
inline void sqr2_k(bool fast, ct_limb *r1, const ct_limb *a1, const MONT_MODULUS *m1, ct_limb *t1,
                   ct_limb *r2, const ct_limb *a2, const MONT_MODULUS *m2, ct_limb *t2,
                   std::uint32_t len) noexcept {
  sqr_sel<N>(fast, r1, a1, m1->m, m1->m0inv, len, t1);
  sqr_sel<N>(fast, r2, a2, m2->m, m2->m0inv, len, t2);
}

// The window of WIN exponent bits starting at bit `pos`.  The position is
// public; the value is secret and only ever used through masks.
template <std::uint32_t WIN>
inline ct_limb window_at(const ct_limb *e, std::uint32_t eLimbs, std::uint32_t pos) noexcept {
  const std::uint32_t li = pos / W;
  const std::uint32_t off = pos % W;
  ct_limb v = e[li] >> off;
  if (off > W - WIN && li + 1 < eLimbs) v |= static_cast<ct_limb>(e[li + 1] << (W - off));
  return static_cast<ct_limb>(v & ((1u << WIN) - 1));
}

// out = table[idx] by reading every entry: no address depends on idx.
template <std::uint32_t WIN>
inline void table_select(ct_limb *out, const ct_limb *table, ct_limb idx, std::uint32_t n) noexcept {
  for (std::uint32_t j = 0; j < n; ++j) out[j] = 0;
  for (std::uint32_t i = 0; i < (1u << WIN); ++i) {
    const ct_limb mask = ct_mask_eq(static_cast<ct_limb>(i), idx);
    const ct_limb *row = table + i * n;
    for (std::uint32_t j = 0; j < n; ++j) out[j] |= row[j] & mask;
  }
}

template <std::uint32_t N>
void exp_k(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eBits,
           const MONT_MODULUS *mm, std::uint32_t len) noexcept {
  const std::uint32_t n = N ? N : len;
  constexpr std::uint32_t WIN = window_bits<N>();
  constexpr std::uint32_t TABLE_SIZE = 1u << WIN;
  const ct_limb *m = mm->m;
  const ct_limb k0 = mm->m0inv;
  const bool fast = adx_on();
  ct_limb table[TABLE_MAX * CT_MAX_LIMBS];
  ct_limb t[SCRATCH];
  ct_limb acc[CT_MAX_LIMBS];
  ct_limb sel[CT_MAX_LIMBS];
  for (std::uint32_t j = 0; j < n; ++j) {
    table[j] = mm->one[j];
    table[n + j] = b[j];
  }
  for (std::uint32_t i = 2; i < TABLE_SIZE; ++i) {
    if (i % 2 == 0) {
      sqr_sel<N>(fast, table + i * n, table + (i / 2) * n, m, k0, n, t);
    } else {
      mul_sel<N>(fast, table + i * n, table + (i - 1) * n, b, m, k0, n, t);
    }
  }
  const std::uint32_t eLimbs = (eBits + W - 1) / W;
  const std::uint32_t windows = (eBits + WIN - 1) / WIN;
  if (windows == 0) {
    for (std::uint32_t j = 0; j < n; ++j) acc[j] = mm->one[j];
  } else {
    table_select<WIN>(acc, table, window_at<WIN>(e, eLimbs, (windows - 1) * WIN), n);
    for (std::uint32_t w = windows - 1; w-- > 0;) {
      for (std::uint32_t s = 0; s < WIN; ++s) sqr_sel<N>(fast, acc, acc, m, k0, n, t);
      table_select<WIN>(sel, table, window_at<WIN>(e, eLimbs, w * WIN), n);
      mul_sel<N>(fast, acc, acc, sel, m, k0, n, t);
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) r[j] = acc[j];
  secure_wipe(table, sizeof table);
  secure_wipe(t, sizeof t);
  secure_wipe(acc, sizeof acc);
  secure_wipe(sel, sizeof sel);
}

template <std::uint32_t N>
void exp2_k(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *m1,
            ct_limb *r2, const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *m2,
            std::uint32_t eBits, std::uint32_t len) noexcept {
  const std::uint32_t n = N ? N : len;
  constexpr std::uint32_t WIN = window_bits<N>();
  constexpr std::uint32_t TABLE_SIZE = 1u << WIN;
  const bool fast = adx_on();
  ct_limb table1[TABLE_MAX * CT_HALF_LIMBS];
  ct_limb table2[TABLE_MAX * CT_HALF_LIMBS];
  ct_limb t1[SCRATCH];
  ct_limb t2[SCRATCH];
  ct_limb acc1[CT_HALF_LIMBS];
  ct_limb acc2[CT_HALF_LIMBS];
  ct_limb sel1[CT_HALF_LIMBS];
  ct_limb sel2[CT_HALF_LIMBS];
  for (std::uint32_t j = 0; j < n; ++j) {
    table1[j] = m1->one[j];
    table2[j] = m2->one[j];
    table1[n + j] = b1[j];
    table2[n + j] = b2[j];
  }
  for (std::uint32_t i = 2; i < TABLE_SIZE; ++i) {
    if (i % 2 == 0) {
      sqr2_k<N>(fast, table1 + i * n, table1 + (i / 2) * n, m1, t1, table2 + i * n,
                table2 + (i / 2) * n, m2, t2, n);
    } else {
      mul2_k<N>(fast, table1 + i * n, table1 + (i - 1) * n, b1, m1, t1, table2 + i * n,
                table2 + (i - 1) * n, b2, m2, t2, n);
    }
  }
  const std::uint32_t eLimbs = (eBits + W - 1) / W;
  const std::uint32_t windows = (eBits + WIN - 1) / WIN;
  if (windows == 0) {
    for (std::uint32_t j = 0; j < n; ++j) {
      acc1[j] = m1->one[j];
      acc2[j] = m2->one[j];
    }
  } else {
    const std::uint32_t topPos = (windows - 1) * WIN;
    table_select<WIN>(acc1, table1, window_at<WIN>(e1, eLimbs, topPos), n);
    table_select<WIN>(acc2, table2, window_at<WIN>(e2, eLimbs, topPos), n);
    for (std::uint32_t w = windows - 1; w-- > 0;) {
      for (std::uint32_t s = 0; s < WIN; ++s) sqr2_k<N>(fast, acc1, acc1, m1, t1, acc2, acc2, m2, t2, n);
      table_select<WIN>(sel1, table1, window_at<WIN>(e1, eLimbs, w * WIN), n);
      table_select<WIN>(sel2, table2, window_at<WIN>(e2, eLimbs, w * WIN), n);
      mul2_k<N>(fast, acc1, acc1, sel1, m1, t1, acc2, acc2, sel2, m2, t2, n);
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

// The limb counts of the RSA sizes (512- to 2048-bit moduli and their
// primes) get unrolled kernels; any other count runs the generic one.
#if ORMVALE_CT_LIMB64
#define CT_SIZES(X) X(4) X(6) X(8) X(12) X(16) X(24) X(32)
#else
#define CT_SIZES(X) X(8) X(12) X(16) X(24) X(32) X(48) X(64)
#endif

void mul_any(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  switch (mm->limbs) {
#define X(k) \
  case k: mul_sel<k>(adx_on(), r, a, b, mm->m, mm->m0inv, k, t); return;
    CT_SIZES(X)
#undef X
    default: mul_k<0>(r, a, b, mm->m, mm->m0inv, mm->limbs, t);
  }
}

void sqr_any(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  switch (mm->limbs) {
#define X(k) \
  case k: sqr_sel<k>(adx_on(), r, a, mm->m, mm->m0inv, k, t); return;
    CT_SIZES(X)
#undef X
    default: sqr_k<0>(r, a, mm->m, mm->m0inv, mm->limbs, t);
  }
}

// x = 2 x mod m for x < m.  t: n scratch limbs.
void double_mod(ct_limb *x, const ct_limb *m, std::uint32_t n, ct_limb *t) noexcept {
  ct_limb carry = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const ct_limb v = x[j];
    t[j] = static_cast<ct_limb>((v << 1) | carry);
    carry = v >> (W - 1);
  }
  final_sub(x, t, carry, m, n);
}

}  // namespace

void ct_decode(ct_limb *a, std::uint32_t limbs, const std::uint8_t *b, std::uint32_t len) noexcept {
  for (std::uint32_t j = 0; j < limbs; ++j) a[j] = 0;
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t pos = len - 1 - i;  // byte significance
    const std::uint32_t li = pos / CT_LIMB_BYTES;
    if (li >= limbs) continue;  // public: only the length decides
    a[li] |= static_cast<ct_limb>(static_cast<ct_limb>(b[i]) << (8 * (pos % CT_LIMB_BYTES)));
  }
}

void ct_encode(std::uint8_t *b, std::uint32_t len, const ct_limb *a, std::uint32_t limbs) noexcept {
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t pos = len - 1 - i;
    const std::uint32_t li = pos / CT_LIMB_BYTES;
    const ct_limb v = li < limbs ? a[li] : 0;
    b[i] = static_cast<std::uint8_t>(v >> (8 * (pos % CT_LIMB_BYTES)));
  }
}

std::uint32_t ct_byte_length(const std::uint8_t *b, std::uint32_t len) noexcept {
  std::uint32_t seen = 0;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < len; ++i) {
    seen |= ct_mask_nonzero(static_cast<std::uint32_t>(b[i]));
    count += seen & 1;
  }
  return count;
}

ct_limb ct_is_zero(const ct_limb *a, std::uint32_t limbs) noexcept {
  ct_limb acc = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) acc |= a[j];
  return ct_mask_zero(acc);
}

ct_limb ct_equal(const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb acc = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) acc |= a[j] ^ b[j];
  return ct_mask_zero(acc);
}

ct_limb ct_less(const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb borrow = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) {
    ct_wide s = static_cast<ct_wide>(a[j]) - b[j] - borrow;
    borrow = hi(s) & 1;
  }
  return static_cast<ct_limb>(ct_limb(0) - ct_barrier(borrow));
}

ct_limb ct_add(ct_limb *r, const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb carry = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) {
    ct_wide s = static_cast<ct_wide>(a[j]) + b[j] + carry;
    r[j] = lo(s);
    carry = hi(s);
  }
  return carry;
}

ct_limb ct_sub(ct_limb *r, const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb borrow = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) {
    ct_wide s = static_cast<ct_wide>(a[j]) - b[j] - borrow;
    r[j] = lo(s);
    borrow = hi(s) & 1;
  }
  return borrow;
}

void ct_mul(ct_limb *r, const ct_limb *a, std::uint32_t aLimbs, const ct_limb *b,
            std::uint32_t bLimbs) noexcept {
  for (std::uint32_t j = 0; j < aLimbs + bLimbs; ++j) r[j] = 0;
  for (std::uint32_t i = 0; i < aLimbs; ++i) {
    ct_limb c = 0;
    for (std::uint32_t j = 0; j < bLimbs; ++j) {
      ct_wide s = static_cast<ct_wide>(a[i]) * b[j] + r[i + j] + c;
      r[i + j] = lo(s);
      c = hi(s);
    }
    r[i + bLimbs] = c;
  }
}

void mont_setup(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs, bool withRR) noexcept {
  const std::uint32_t n = limbs;
  mm->limbs = n;
  for (std::uint32_t j = 0; j < CT_MAX_LIMBS; ++j) {
    mm->m[j] = j < n ? m[j] : 0;
    mm->rr[j] = 0;
    mm->one[j] = 0;
  }
  // m^-1 mod 2^W by Newton's iteration: m m = 1 mod 8 for odd m, and each
  // step doubles the number of correct low bits (3, 6, 12, 24, 48, 96).
  ct_limb inv = m[0];
  for (int i = 0; i < 5; ++i) inv = static_cast<ct_limb>(inv * (2 - m[0] * inv));
  mm->m0inv = static_cast<ct_limb>(ct_limb(0) - inv);

  // x = 2^(W (n - 1)), which is below m unless m = 1 (n = 1); then W
  // doublings give R mod m.  With W n = j0 2^tz (j0 odd), j0 more doublings
  // give 2^(W n + j0), and tz Montgomery squarings (2^a -> 2^(2a - W n))
  // give 2^(2 W n) = R^2 mod m.
  ct_limb t[SCRATCH];
  ct_limb *x = mm->one;
  for (std::uint32_t j = 0; j < n; ++j) t[j] = 0;
  t[n - 1] = 1;
  final_sub(x, t, 0, mm->m, n);  // only m = 1 changes it
  for (std::uint32_t i = 0; i < W; ++i) double_mod(x, mm->m, n, t);
  if (!withRR) {
    secure_wipe(t, sizeof t);
    return;
  }
  std::uint32_t tz = 0;
  std::uint32_t j0 = W * n;
  while (j0 % 2 == 0) {
    j0 /= 2;
    ++tz;
  }
  ct_limb *y = mm->rr;
  for (std::uint32_t j = 0; j < n; ++j) y[j] = x[j];
  for (std::uint32_t i = 0; i < j0; ++i) double_mod(y, mm->m, n, t);
  for (std::uint32_t i = 0; i < tz; ++i) sqr_any(y, y, mm, t);
  secure_wipe(t, sizeof t);
}

void mont_mul(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept {
  ct_limb t[SCRATCH];
  mul_any(r, a, b, mm, t);
  secure_wipe(t, sizeof t);
}

void mont_sqr(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept {
  ct_limb t[SCRATCH];
  sqr_any(r, a, mm, t);
  secure_wipe(t, sizeof t);
}

void mont_to(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept { mont_mul(r, a, mm->rr, mm); }

void mont_from(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept {
  ct_limb unit[CT_MAX_LIMBS] = {1};
  mont_mul(r, a, unit, mm);
}

void mont_reduce(ct_limb *r, const ct_limb *a, std::uint32_t aLimbs, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  ct_limb t[SCRATCH];
  ct_limb y[CT_MAX_LIMBS];
  ct_limb chunk[CT_MAX_LIMBS];
  for (std::uint32_t j = 0; j < n; ++j) y[j] = 0;
  const std::uint32_t blocks = (aLimbs + n - 1) / n;
  // Horner's rule in base R: with y = V R mod m for the value V of the
  // blocks so far, the next block c gives y R + c R = (V R + c) R.
  for (std::uint32_t blk = blocks; blk-- > 0;) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t idx = blk * n + j;
      chunk[j] = idx < aLimbs ? a[idx] : 0;
    }
    mul_any(y, y, mm->rr, mm, t);
    mul_any(chunk, chunk, mm->rr, mm, t);  // c < R and R^2 mod m < m
    mont_add(y, y, chunk, mm);
  }
  for (std::uint32_t j = 0; j < n; ++j) r[j] = y[j];
  secure_wipe(t, sizeof t);
  secure_wipe(y, sizeof y);
  secure_wipe(chunk, sizeof chunk);
}

void mont_add(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  ct_limb s[CT_MAX_LIMBS];
  const ct_limb carry = ct_add(s, a, b, n);
  final_sub(r, s, carry, mm->m, n);
  secure_wipe(s, sizeof s);
}

void mont_subm(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  const ct_limb borrow = ct_sub(r, a, b, n);
  const ct_limb mask = static_cast<ct_limb>(ct_limb(0) - ct_barrier(borrow));
  ct_limb carry = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    ct_wide s = static_cast<ct_wide>(r[j]) + (mm->m[j] & mask) + carry;
    r[j] = lo(s);
    carry = hi(s);
  }
}

void mont_exp(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eBits,
              const MONT_MODULUS *mm) noexcept {
  switch (mm->limbs) {
#define X(k) \
  case k: exp_k<k>(r, b, e, eBits, mm, k); return;
    CT_SIZES(X)
#undef X
    default: exp_k<0>(r, b, e, eBits, mm, mm->limbs);
  }
}

void mont_exp2(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1,
               ct_limb *r2, const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2,
               std::uint32_t eBits) noexcept {
  // Public: the two moduli must have one shape and fit the half-size tables.
  if (mm1->limbs != mm2->limbs || mm1->limbs > CT_HALF_LIMBS) {
    mont_exp(r1, b1, e1, eBits, mm1);
    mont_exp(r2, b2, e2, eBits, mm2);
    return;
  }
  switch (mm1->limbs) {
#define X(k) \
  case k: exp2_k<(k <= CT_HALF_LIMBS ? k : 0)>(r1, b1, e1, mm1, r2, b2, e2, mm2, eBits, k); return;
    CT_SIZES(X)
#undef X
    default: exp2_k<0>(r1, b1, e1, mm1, r2, b2, e2, mm2, eBits, mm1->limbs);
  }
}

void mont_exp_public(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eLimbs,
                     const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  ct_limb t[SCRATCH];
  ct_limb acc[CT_MAX_LIMBS];
  std::uint32_t top = eLimbs * W;  // the exponent is public: find its top bit
  while (top > 0 && ((e[(top - 1) / W] >> ((top - 1) % W)) & 1) == 0) --top;
  for (std::uint32_t j = 0; j < n; ++j) acc[j] = top == 0 ? mm->one[j] : b[j];
  for (std::uint32_t i = top > 0 ? top - 1 : 0; i-- > 0;) {
    sqr_any(acc, acc, mm, t);
    if ((e[i / W] >> (i % W)) & 1) mul_any(acc, acc, b, mm, t);
  }
  for (std::uint32_t j = 0; j < n; ++j) r[j] = acc[j];
  secure_wipe(t, sizeof t);
  secure_wipe(acc, sizeof acc);
}

// Modular inversion by the binary extended Euclidean algorithm, thirty
// steps at a time on 62-bit approximations of the two values (T. Pornin,
// "Optimized Binary GCD for Modular Inversion", 2020).  Each step keeps
// u a = x and v a = y mod m for the pair (x, y), which starts at (a, m).
// Variable time: it is used on public or blinded values only.
namespace {

constexpr std::uint32_t STEPS = 30;
constexpr std::uint32_t WIDE_LIMBS = CT_MAX_LIMBS + 1;

std::uint32_t bit_length(const ct_limb *a, std::uint32_t n) noexcept {
  for (std::uint32_t i = n; i-- > 0;) {
    if (a[i] != 0) {
      std::uint32_t b = W;
      while (((a[i] >> (b - 1)) & 1) == 0) --b;
      return i * W + b;
    }
  }
  return 0;
}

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
std::uint32_t update_ab(ct_limb *a, ct_limb *b, std::int64_t f0, std::int64_t g0, std::int64_t f1,
                        std::int64_t g1, std::uint32_t n) noexcept {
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
    a[j] = lo(s);
    carry = hi(s);
  }
}

// x = (u f + v g + lambda m) / 2^STEPS with lambda making the division
// exact, then brought into [0, m): that is (u f + v g) / 2^STEPS mod m.
// x has n + 1 limbs of scratch; u, v < m over n limbs.
void update_uv_one(ct_limb *x, const ct_limb *u, std::int64_t f, const ct_limb *v, std::int64_t g,
                   const MONT_MODULUS *mm) noexcept {
  const std::uint32_t n = mm->limbs;
  const ct_limb mask = (ct_limb(1) << STEPS) - 1;
  ct_swide carry = 0;
  ct_limb prev = 0;
  ct_limb lambda = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    ct_swide s = smul(u[j], f) + smul(v[j], g) + carry;
    if (j == 0) lambda = static_cast<ct_limb>((static_cast<ct_limb>(s) * mm->m0inv) & mask);
    s += static_cast<ct_swide>(static_cast<ct_wide>(lambda) * mm->m[j]);
    const ct_limb l = static_cast<ct_limb>(s);
    carry = s >> W;
    if (j > 0) x[j - 1] = static_cast<ct_limb>((prev >> STEPS) | (l << (W - STEPS)));
    prev = l;
  }
  const ct_limb top = static_cast<ct_limb>(carry);
  x[n - 1] = static_cast<ct_limb>((prev >> STEPS) | (top << (W - STEPS)));
  x[n] = static_cast<ct_limb>(static_cast<ct_slimb>(top) >> STEPS);
  // Now -m < x < 2m.
  if ((x[n] >> (W - 1)) != 0) {
    x[n] = static_cast<ct_limb>(x[n] + ct_add(x, x, mm->m, n));
  } else if (x[n] != 0 || !ct_less(x, mm->m, n)) {
    x[n] = static_cast<ct_limb>(x[n] - ct_sub(x, x, mm->m, n));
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
    const std::uint32_t la = bit_length(a, len);
    if (la == 0) break;
    const std::uint32_t lb = bit_length(b, len);
    std::uint32_t top = la > lb ? la : lb;
    if (top < 2 * STEPS + 2) top = 2 * STEPS + 2;
    const std::uint64_t low = (std::uint64_t(1) << STEPS) - 1;
    std::uint64_t xa = (static_cast<std::uint64_t>(a[0]) & low) | (bits32_at(a, len, top - 32) << STEPS);
    std::uint64_t xb = (static_cast<std::uint64_t>(b[0]) & low) | (bits32_at(b, len, top - 32) << STEPS);
    // The thirty steps on the approximations, with masks rather than
    // branches (the branches would be mispredicted half of the time): when
    // xa is odd, swap so that xa >= xb, then xa -= xb; always halve xa.
    // xa, xb < 2^62, so the top bit of xa - xb is the borrow.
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
    std::int64_t f0 = static_cast<std::int64_t>(uf0), g0 = static_cast<std::int64_t>(ug0);
    std::int64_t f1 = static_cast<std::int64_t>(uf1), g1 = static_cast<std::int64_t>(ug1);
    const std::uint32_t neg = update_ab(a, b, f0, g0, f1, g1, len);
    if (neg & 1) {
      negate(a, len);
      f0 = -f0;
      g0 = -g0;
    }
    if (neg & 2) {
      negate(b, len);
      f1 = -f1;
      g1 = -g1;
    }
    update_uv_one(nu, u, f0, v, g0, mm);
    update_uv_one(nv, u, f1, v, g1, mm);
    for (std::uint32_t j = 0; j < n; ++j) {
      u[j] = nu[j];
      v[j] = nv[j];
    }
  }
  ct_limb one[CT_MAX_LIMBS] = {1};
  const bool ok = bit_length(a, n) == 0 && ct_equal(b, one, n) != 0;
  for (std::uint32_t j = 0; j < n; ++j) r[j] = ok ? v[j] : 0;
  secure_wipe(a, sizeof a);
  secure_wipe(b, sizeof b);
  secure_wipe(u, sizeof u);
  secure_wipe(v, sizeof v);
  secure_wipe(nu, sizeof nu);
  secure_wipe(nv, sizeof nv);
  return ok ? 0 : 1;
}

std::int32_t mont_select_kernel(std::int32_t kernel) noexcept {
  g_kernel.store(kernel, std::memory_order_relaxed);
  return mont_active_kernel();
}

std::int32_t mont_active_kernel() noexcept { return adx_on() ? MONT_KERNEL_ADX : MONT_KERNEL_PORTABLE; }
