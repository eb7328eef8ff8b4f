// SPDX-License-Identifier: Apache-2.0
// The Montgomery product in x86-64 assembler with the BMI2 and ADX
// instructions (mulx, adcx, adox), for 4, 6, 8, 12, 16, 24 and 32 limbs.
//
// Contract: the same as the portable kernels' (rsa/mont_internal.h): r = a b
// R^-1 mod m, fully reduced, for a b < m R; r may be a or b; t is scratch.
// Built with GCC and Clang on 64-bit limbs only, and called only on a
// processor that has the instructions (rsa/mont_dispatch.cpp).  No branch
// and no address depends on a value: the only loop counts the limbs of a.
// The square has an assembler kernel for 4 limbs only, with every limb in
// registers.  At the other counts the portable kernels' dedicated square
// (rsa/mont_kernels.cpp) is faster than this product of a with itself, and
// no slower than an assembler square of the same carry chains over t in
// memory that sums each cross product once and reduces after (measured at
// every count here).
#include "rsa/mont_internal.h"

#if ORMVALE_CT_ADX

namespace {

// Montgomery product with the x86-64 BMI2/ADX instructions, for processors
// that have them (chosen at run time in mont_dispatch.cpp).  Operand scanning
// (CIOS): for each limb a_i, one pass adds a_i b to t and a second adds
// u m with u = t_0 k0, dropping the limb that vanishes.  Each pass runs two
// carry chains side by side: adcx carries the sums of t's limbs, adox the
// high halves of the products into the next limb.  t[0..n-1] sit in the
// scratch array and the two limbs above them in registers; the passes are
// unrolled by the assembler (.irp over the limb offsets).  No branch
// depends on a value: the only loop counts the limbs of a.
// t: n scratch limbs.  The result satisfies the same bound as the portable kernels'
// ((a b + U m) / R < 2m for a b < m R) and gets the same final subtraction.
#define CT_ADX_ROW(LIST, LAST)          \
  "1:\n\t"                              \
  "movq (%[a]), %%rdx\n\t"              \
  "xorl %k[zero], %k[zero]\n\t"         \
  "xorl %k[prev], %k[prev]\n\t"         \
  ".irp j," LIST                        \
  "\n\t"                                \
  "mulxq 8*\\j(%[b]), %[lo], %[hi]\n\t" \
  "adcxq 8*\\j(%[t]), %[lo]\n\t"        \
  "adoxq %[prev], %[lo]\n\t"            \
  "movq %[lo], 8*\\j(%[t])\n\t"         \
  "movq %[hi], %[prev]\n\t"             \
  ".endr\n\t"                           \
  "adcxq %[zero], %[top0]\n\t"          \
  "adoxq %[prev], %[top0]\n\t"          \
  "movl $0, %k[top1]\n\t"               \
  "adcxq %[zero], %[top1]\n\t"          \
  "adoxq %[zero], %[top1]\n\t"          \
  "movq (%[t]), %%rdx\n\t"              \
  "imulq %[k0], %%rdx\n\t"              \
  "xorl %k[zero], %k[zero]\n\t"         \
  "xorl %k[prev], %k[prev]\n\t"         \
  "mulxq (%[m]), %[lo], %[hi]\n\t"      \
  "adcxq (%[t]), %[lo]\n\t"             \
  "adoxq %[prev], %[lo]\n\t"            \
  "movq %[hi], %[prev]\n\t"             \
  ".irp j," LIST                        \
  "\n\t"                                \
  ".if \\j\n\t"                         \
  "mulxq 8*\\j(%[m]), %[lo], %[hi]\n\t" \
  "adcxq 8*\\j(%[t]), %[lo]\n\t"        \
  "adoxq %[prev], %[lo]\n\t"            \
  "movq %[lo], 8*(\\j-1)(%[t])\n\t"     \
  "movq %[hi], %[prev]\n\t"             \
  ".endif\n\t"                          \
  ".endr\n\t"                           \
  "adcxq %[zero], %[top0]\n\t"          \
  "adoxq %[prev], %[top0]\n\t"          \
  "movq %[top0], 8*" LAST               \
  "(%[t])\n\t"                          \
  "adcxq %[zero], %[top1]\n\t"          \
  "adoxq %[zero], %[top1]\n\t"          \
  "movq %[top1], %[top0]\n\t"           \
  "leaq 8(%[a]), %[a]\n\t"              \
  "decl %k[cnt]\n\t"                    \
  "jnz 1b\n\t"

#define CT_ADX_LIST4 "0,1,2,3"
#define CT_ADX_LIST6 CT_ADX_LIST4 ",4,5"
#define CT_ADX_LIST8 CT_ADX_LIST6 ",6,7"
#define CT_ADX_LIST12 CT_ADX_LIST8 ",8,9,10,11"
#define CT_ADX_LIST16 CT_ADX_LIST12 ",12,13,14,15"
#define CT_ADX_LIST24 CT_ADX_LIST16 ",16,17,18,19,20,21,22,23"
#define CT_ADX_LIST32 CT_ADX_LIST24 ",24,25,26,27,28,29,30,31"

// The product's statement for one count: LIST its limb offsets, LAST the
// top one.
#define CT_ADX_MUL_ASM(LIST, LAST)                                                                     \
  __asm__ volatile(CT_ADX_ROW(LIST, LAST)                                                              \
                   : [a] "+r"(ap), [cnt] "+r"(cnt), [top0] "+r"(top0), [lo] "=&r"(lo), [hi] "=&r"(hi), \
                     [prev] "=&r"(prev), [zero] "=&r"(zero), [top1] "=&r"(top1)                        \
                   : [b] "r"(b), [m] "r"(m), [t] "r"(t), [k0] "m"(k0)                                  \
                   : "rdx", "cc", "memory")

// Never inlined: a caller may pass a as b (a square through mont_mul), and
// inlined a compiler may then give the pointer that the assembler advances
// ([a]) and b one register.
template <std::uint32_t N>
__attribute__((noinline)) void mul_adx(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0,
                                       std::uint32_t, ct_limb *t) noexcept {
  static_assert(N == 4 || N == 6 || N == 8 || N == 12 || N == 16 || N == 24 || N == 32,
                "no assembler kernel for this size");
  for (std::uint32_t j = 0; j < N; ++j) t[j] = 0;
  ct_limb lo, hi, prev, zero, top0 = 0, top1;
  std::uint32_t cnt = N;
  const ct_limb *ap = a;
  if constexpr (N == 4) {
    CT_ADX_MUL_ASM(CT_ADX_LIST4, "3");
  } else if constexpr (N == 6) {
    CT_ADX_MUL_ASM(CT_ADX_LIST6, "5");
  } else if constexpr (N == 8) {
    CT_ADX_MUL_ASM(CT_ADX_LIST8, "7");
  } else if constexpr (N == 12) {
    CT_ADX_MUL_ASM(CT_ADX_LIST12, "11");
  } else if constexpr (N == 16) {
    CT_ADX_MUL_ASM(CT_ADX_LIST16, "15");
  } else if constexpr (N == 24) {
    CT_ADX_MUL_ASM(CT_ADX_LIST24, "23");
  } else {
    CT_ADX_MUL_ASM(CT_ADX_LIST32, "31");
  }
  mont_final_sub_inline(r, t, top0, m, N);
}

// The square of 4 limbs (the primes of 512-bit keys) with the whole
// double-length value in registers: at this count the generic kernels'
// stores and reloads of t and their per-row set-up cost as much as the
// products.  Separated operand scanning (Koc, Acar and Kaliski,
// "Analyzing and Comparing Montgomery Multiplication Algorithms", 1996):
// the cross products a_i a_j (i < j) into t1..t6 by add/adc rows, the
// doubling and the squares a_i^2 in one adc chain, then four reduction
// rows, u = t_i k0 and t += u m 2^(W i), the adcx chain carrying the low
// halves and the adox chain the high ones, both carries then taken up to
// the top limb, t8, which lives in t0's register (t0 is zero from the
// first row on).  The result (a^2 + U m) / R < 2m sits in t4..t7 and t8
// and gets the final subtraction.  No branch and no address depends on a
// value.
__attribute__((noinline)) void sqr_adx4(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t,
                                        ct_limb *t) noexcept {
  ct_limb t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
  const ct_limb *ap = a;
  __asm__ volatile(
      "movq (%[a]), %%rdx\n\t"
      "mulxq 8(%[a]), %[t1], %[t2]\n\t"
      "mulxq 16(%[a]), %[lo], %[t3]\n\t"
      "mulxq 24(%[a]), %[hi], %[t4]\n\t"
      "addq %[lo], %[t2]\n\t"
      "adcq %[hi], %[t3]\n\t"
      "adcq $0, %[t4]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "mulxq 24(%[a]), %[t6], %[t5]\n\t"
      "addq %[lo], %[t3]\n\t"
      "adcq %[hi], %[t4]\n\t"
      "adcq $0, %[t5]\n\t"
      "addq %[t6], %[t4]\n\t"
      "adcq $0, %[t5]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq 24(%[a]), %[lo], %[t6]\n\t"
      "addq %[lo], %[t5]\n\t"
      "adcq $0, %[t6]\n\t"
      "xorl %k[t7], %k[t7]\n\t"
      "addq %[t1], %[t1]\n\t"
      "adcq %[t2], %[t2]\n\t"
      "adcq %[t3], %[t3]\n\t"
      "adcq %[t4], %[t4]\n\t"
      "adcq %[t5], %[t5]\n\t"
      "adcq %[t6], %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      "movq (%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[t0], %[hi]\n\t"
      "addq %[hi], %[t1]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[t2]\n\t"
      "adcq %[hi], %[t3]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[t4]\n\t"
      "adcq %[hi], %[t5]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[t6]\n\t"
      "adcq %[hi], %[t7]\n\t"
      "xorl %k[a], %k[a]\n\t"
      "movq %[t0], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 0(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t0]\n\t"
      "adoxq %[hi], %[t1]\n\t"
      "mulxq 8(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t1]\n\t"
      "adoxq %[hi], %[t2]\n\t"
      "mulxq 16(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t2]\n\t"
      "adoxq %[hi], %[t3]\n\t"
      "mulxq 24(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "adcxq %[a], %[t4]\n\t"
      "adoxq %[a], %[t5]\n\t"
      "adcxq %[a], %[t5]\n\t"
      "adoxq %[a], %[t6]\n\t"
      "adcxq %[a], %[t6]\n\t"
      "adoxq %[a], %[t7]\n\t"
      "adcxq %[a], %[t7]\n\t"
      "adoxq %[a], %[t0]\n\t"
      "adcxq %[a], %[t0]\n\t"
      "movq %[t1], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 0(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t1]\n\t"
      "adoxq %[hi], %[t2]\n\t"
      "mulxq 8(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t2]\n\t"
      "adoxq %[hi], %[t3]\n\t"
      "mulxq 16(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "mulxq 24(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t4]\n\t"
      "adoxq %[hi], %[t5]\n\t"
      "adcxq %[a], %[t5]\n\t"
      "adoxq %[a], %[t6]\n\t"
      "adcxq %[a], %[t6]\n\t"
      "adoxq %[a], %[t7]\n\t"
      "adcxq %[a], %[t7]\n\t"
      "adoxq %[a], %[t0]\n\t"
      "adcxq %[a], %[t0]\n\t"
      "movq %[t2], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 0(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t2]\n\t"
      "adoxq %[hi], %[t3]\n\t"
      "mulxq 8(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "mulxq 16(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t4]\n\t"
      "adoxq %[hi], %[t5]\n\t"
      "mulxq 24(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t5]\n\t"
      "adoxq %[hi], %[t6]\n\t"
      "adcxq %[a], %[t6]\n\t"
      "adoxq %[a], %[t7]\n\t"
      "adcxq %[a], %[t7]\n\t"
      "adoxq %[a], %[t0]\n\t"
      "adcxq %[a], %[t0]\n\t"
      "movq %[t3], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 0(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "mulxq 8(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t4]\n\t"
      "adoxq %[hi], %[t5]\n\t"
      "mulxq 16(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t5]\n\t"
      "adoxq %[hi], %[t6]\n\t"
      "mulxq 24(%[m]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t6]\n\t"
      "adoxq %[hi], %[t7]\n\t"
      "adcxq %[a], %[t7]\n\t"
      "adoxq %[a], %[t0]\n\t"
      "adcxq %[a], %[t0]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6),
        [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [a] "+r"(ap)
      : [m] "r"(m), [k0] "m"(k0)
      : "rdx", "cc", "memory");
  t[0] = t4;
  t[1] = t5;
  t[2] = t6;
  t[3] = t7;
  mont_final_sub_inline(r, t, t0, m, 4);
}

}  // namespace

bool mont_adx_sqr(std::uint32_t n, mont_sqr_fn *sqr) noexcept {
  if (n != 4) return false;
  *sqr = &sqr_adx4;
  return true;
}

bool mont_adx_mul(std::uint32_t n, mont_mul_fn *mul) noexcept {
  switch (n) {
    case 4: *mul = &mul_adx<4>; return true;
    case 6: *mul = &mul_adx<6>; return true;
    case 8: *mul = &mul_adx<8>; return true;
    case 12: *mul = &mul_adx<12>; return true;
    case 16: *mul = &mul_adx<16>; return true;
    case 24: *mul = &mul_adx<24>; return true;
    case 32: *mul = &mul_adx<32>; return true;
    default: return false;
  }
}

#endif
