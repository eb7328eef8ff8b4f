// SPDX-License-Identifier: Apache-2.0
// The Montgomery product in x86-64 assembler with the BMI2 and ADX
// instructions (mulx, adcx, adox), for 4, 6, 8, 12, 16, 24 and 32 limbs.
//
// Contract: the same as the portable kernels' (rsa/mont_internal.h): r = a b
// R^-1 mod m, fully reduced, for a b < m R; r may be a or b; t is scratch.
// Built with GCC and Clang on 64-bit limbs only, and called only on a
// processor that has the instructions (rsa/mont_dispatch.cpp).  No branch
// and no address depends on a value: the only loop counts the limbs of a.
// The square has assembler kernels for 4 limbs, with every limb in
// registers, and 8 limbs, with the running sums in registers and the high
// half of the double-length square in t.  At the other counts the portable
// kernels' dedicated square (rsa/mont_kernels.cpp) is faster than this
// product of a with itself, and no slower than an assembler square of the
// same carry chains over t in memory that sums each cross product once and
// reduces after (measured at every count here).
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

// The square of 8 limbs (the primes of 1024-bit keys) with the running sums
// in registers.  The double-length square does not fit in the sixteen
// registers, so the work splits at its halves.  Separated operand scanning
// (Koc, Acar and Kaliski, "Analyzing and Comparing Montgomery
// Multiplication Algorithms", 1996):
// - the cross products a_i a_j (i < j) once each, row i into positions
//   2i+1..i+8, held in eight registers (position p in x[p mod 8]); the
//   adcx chain carries the low halves, the adox chain the high ones, and the
//   two positions each row completes go to t;
// - the doubling and the squares a_i^2 in one pass, the doubling in the adcx
//   chain and the squares in the adox chain; the low half T0..T7 stays in
//   x0..x7, the high half T8..T15 goes to t[8..15];
// - eight reduction rows on the low half only, u = x_i k0 and
//   x += u m 2^(W i), adcx for the low halves and adox for the high ones;
//   x_i is zero after the row's first addition and takes the row's top limb,
//   and the one carry above it waits in a's register (a is not read any
//   more) for the next row;
// - the high half added to the reduced low half: (T + U m) / R =
//   T_high + (T_low + U m) / R < 2m for a^2 < m R, in t[0..7] and the
//   carry, then the final subtraction.
// No branch and no address depends on a value.
__attribute__((noinline)) void sqr_adx8(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t,
                                        ct_limb *t) noexcept {
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi;
  std::uintptr_t ac = reinterpret_cast<std::uintptr_t>(a);
  ct_limb *p = t;
  __asm__ volatile(
      "movq 8*0(%[a]), %%rdx\n\t"
      "mulxq 8(%[a]), %[x1], %[x2]\n\t"
      "mulxq 8*2(%[a]), %[lo], %[x3]\n\t"
      "addq %[lo], %[x2]\n\t"
      "mulxq 8*3(%[a]), %[lo], %[x4]\n\t"
      "adcq %[lo], %[x3]\n\t"
      "mulxq 8*4(%[a]), %[lo], %[x5]\n\t"
      "adcq %[lo], %[x4]\n\t"
      "mulxq 8*5(%[a]), %[lo], %[x6]\n\t"
      "adcq %[lo], %[x5]\n\t"
      "mulxq 8*6(%[a]), %[lo], %[x7]\n\t"
      "adcq %[lo], %[x6]\n\t"
      "mulxq 8*7(%[a]), %[lo], %[x0]\n\t"
      "adcq %[lo], %[x7]\n\t"
      "adcq $0, %[x0]\n\t"
      "movq %[x1], 8*1(%[p])\n\t"
      "movq %[x2], 8*2(%[p])\n\t"
      "movq 8*1(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*2(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*3(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*4(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*5(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*6(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*7(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "movl $0, %k[x1]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "adcq $0, %[x1]\n\t"
      "movq %[x3], 8*3(%[p])\n\t"
      "movq %[x4], 8*4(%[p])\n\t"
      "movq 8*2(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*3(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*4(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*5(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*6(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*7(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "movl $0, %k[x2]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "adcq $0, %[x2]\n\t"
      "movq %[x5], 8*5(%[p])\n\t"
      "movq %[x6], 8*6(%[p])\n\t"
      "movq 8*3(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*4(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*5(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*6(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*7(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "movl $0, %k[x3]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "adcq $0, %[x3]\n\t"
      "movq %[x7], 8*7(%[p])\n\t"
      "movq %[x0], 8*8(%[p])\n\t"
      "movq 8*4(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*5(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*6(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*7(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "movl $0, %k[x4]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "adcq $0, %[x4]\n\t"
      "movq %[x1], 8*9(%[p])\n\t"
      "movq %[x2], 8*10(%[p])\n\t"
      "movq 8*5(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*6(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*7(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "movl $0, %k[x5]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "adcq $0, %[x5]\n\t"
      "movq %[x3], 8*11(%[p])\n\t"
      "movq %[x4], 8*12(%[p])\n\t"
      "movq 8*6(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*7(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "movl $0, %k[x6]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "adcq $0, %[x6]\n\t"
      "movq %[x5], 8*13(%[p])\n\t"
      "movq %[x6], 8*14(%[p])\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "movq 8*0(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq %[lo], %[x0]\n\t"
      "movq 8*1(%[p]), %[x1]\n\t"
      "adcxq %[x1], %[x1]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "movq 8*1(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 8*2(%[p]), %[x2]\n\t"
      "adcxq %[x2], %[x2]\n\t"
      "adoxq %[lo], %[x2]\n\t"
      "movq 8*3(%[p]), %[x3]\n\t"
      "adcxq %[x3], %[x3]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "movq 8*2(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 8*4(%[p]), %[x4]\n\t"
      "adcxq %[x4], %[x4]\n\t"
      "adoxq %[lo], %[x4]\n\t"
      "movq 8*5(%[p]), %[x5]\n\t"
      "adcxq %[x5], %[x5]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "movq 8*3(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 8*6(%[p]), %[x6]\n\t"
      "adcxq %[x6], %[x6]\n\t"
      "adoxq %[lo], %[x6]\n\t"
      "movq 8*7(%[p]), %[x7]\n\t"
      "adcxq %[x7], %[x7]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "movq 8*4(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 8*8(%[p]), %%rdx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[lo], %%rdx\n\t"
      "movq %%rdx, 8*8(%[p])\n\t"
      "movq 8*9(%[p]), %%rdx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[hi], %%rdx\n\t"
      "movq %%rdx, 8*9(%[p])\n\t"
      "movq 8*5(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 8*10(%[p]), %%rdx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[lo], %%rdx\n\t"
      "movq %%rdx, 8*10(%[p])\n\t"
      "movq 8*11(%[p]), %%rdx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[hi], %%rdx\n\t"
      "movq %%rdx, 8*11(%[p])\n\t"
      "movq 8*6(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 8*12(%[p]), %%rdx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[lo], %%rdx\n\t"
      "movq %%rdx, 8*12(%[p])\n\t"
      "movq 8*13(%[p]), %%rdx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[hi], %%rdx\n\t"
      "movq %%rdx, 8*13(%[p])\n\t"
      "movq 8*7(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 8*14(%[p]), %%rdx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[lo], %%rdx\n\t"
      "movq %%rdx, 8*14(%[p])\n\t"
      "movl $0, %%edx\n\t"
      "adcxq %%rdx, %%rdx\n\t"
      "adoxq %[hi], %%rdx\n\t"
      "movq %%rdx, 8*15(%[p])\n\t"
      "xorl %k[a], %k[a]\n\t"
      "movq %[mp], %[p]\n\t"
      "movq %[x0], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "adcq %[a], %[x0]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x1], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "adcq %[a], %[x1]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x2], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "adcq %[a], %[x2]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x3], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "adcq %[a], %[x3]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x4], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "adcq %[a], %[x4]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x5], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "adcq %[a], %[x5]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x6], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "adcq %[a], %[x6]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x7], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq 8*0(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x7]\n\t"
      "adoxq %[hi], %[x0]\n\t"
      "mulxq 8*1(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "mulxq 8*2(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x1]\n\t"
      "adoxq %[hi], %[x2]\n\t"
      "mulxq 8*3(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x2]\n\t"
      "adoxq %[hi], %[x3]\n\t"
      "mulxq 8*4(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x3]\n\t"
      "adoxq %[hi], %[x4]\n\t"
      "mulxq 8*5(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x4]\n\t"
      "adoxq %[hi], %[x5]\n\t"
      "mulxq 8*6(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x5]\n\t"
      "adoxq %[hi], %[x6]\n\t"
      "mulxq 8*7(%[p]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x6]\n\t"
      "adoxq %[hi], %[x7]\n\t"
      "adcq %[a], %[x7]\n\t"
      "movl $0, %k[a]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[tp], %[p]\n\t"
      "addq 8*8(%[p]), %[x0]\n\t"
      "adcq 8*9(%[p]), %[x1]\n\t"
      "adcq 8*10(%[p]), %[x2]\n\t"
      "adcq 8*11(%[p]), %[x3]\n\t"
      "adcq 8*12(%[p]), %[x4]\n\t"
      "adcq 8*13(%[p]), %[x5]\n\t"
      "adcq 8*14(%[p]), %[x6]\n\t"
      "adcq 8*15(%[p]), %[x7]\n\t"
      "adcq $0, %[a]\n\t"
      "movq %[x0], 8*0(%[p])\n\t"
      "movq %[x1], 8*1(%[p])\n\t"
      "movq %[x2], 8*2(%[p])\n\t"
      "movq %[x3], 8*3(%[p])\n\t"
      "movq %[x4], 8*4(%[p])\n\t"
      "movq %[x5], 8*5(%[p])\n\t"
      "movq %[x6], 8*6(%[p])\n\t"
      "movq %[x7], 8*7(%[p])\n\t"
      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4), [x5] "=&r"(x5), [x6] "=&r"(x6),
        [x7] "=&r"(x7), [lo] "=&r"(lo), [hi] "=&r"(hi), [a] "+r"(ac), [p] "+r"(p)
      : [mp] "m"(m), [tp] "m"(t), [k0] "m"(k0)
      : "rdx", "cc", "memory");
  mont_final_sub_inline(r, t, static_cast<ct_limb>(ac), m, 8);
}

}  // namespace

bool mont_adx_sqr(std::uint32_t n, mont_sqr_fn *sqr) noexcept {
  switch (n) {
    case 4: *sqr = &sqr_adx4; return true;
    case 8: *sqr = &sqr_adx8; return true;
    default: return false;
  }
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
