// SPDX-License-Identifier: Apache-2.0
// The choice of the Montgomery kernel.
//
// Contract: mont_kernel(n) gives the kernel for n limbs: the assembler
// product when the build has it for n and the processor has BMI2 and ADX
// (CPUID leaf 7, EBX bits 8 and 19), with the assembler square where there
// is one (4, 8 and 16 limbs) and else the portable dedicated square (most of an
// exponentiation is squarings, and the square that sums each cross
// product once beats the assembler product of a with itself: a 2048-bit
// decryption 7% faster); else the portable kernel.
// mont_exp2_digits takes the two powers of a CRT decryption to the AVX-512
// IFMA exponentiation when the processor also has AVX512F and IFMA (leaf 7,
// EBX bits 16 and 21) and the operating system saves the vector state
// (XCR0 bits 1, 2 and 5 to 7).  ORMVALE_CPU may take features away first
// (rsa/cpu_mask.h: ~ifma, ~adx).  The processor is asked once; the choice
// depends on it, the mask and n (public) only, never on a value.  Builds with
// ORMVALE_TEST_SEAMS also have mont_select_kernel, which forces a kernel
// for the tests.
#include "rsa/mont_internal.h"

#include "rsa/cpu_mask.h"
#include "rsa/mont_ifma.h"

#include <atomic>

#if ORMVALE_CT_ADX
#include <cpuid.h>
#endif

namespace {

#if ORMVALE_CT_ADX
bool cpu_has_adx() noexcept {
  static const bool has = [] {
    if (!cpu_feature_allowed(CPU_FEATURE_ADX)) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return ((ebx >> 8) & 1) != 0 && ((ebx >> 19) & 1) != 0;
  }();
  return has;
}

bool cpu_has_ifma() noexcept {
  static const bool has = [] {
    if (!cpu_feature_allowed(CPU_FEATURE_IFMA)) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || ((ecx >> 27) & 1) == 0) return false;  // OSXSAVE
    unsigned xcr0 = 0, xcr0hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0hi) : "c"(0));
    if ((xcr0 & 0xE6u) != 0xE6u) return false;  // SSE, AVX, opmask and both halves of zmm
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return ((ebx >> 16) & 1) != 0 && ((ebx >> 21) & 1) != 0;
  }();
  return has && cpu_has_adx();
}
#endif

#if defined(ORMVALE_TEST_SEAMS)
std::atomic<std::int32_t> g_kernel{MONT_KERNEL_AUTO};
#endif

// The kernel that runs: the forced one in test builds, else the best the
// processor has.
std::int32_t chosen() noexcept {
#if defined(ORMVALE_TEST_SEAMS)
  const std::int32_t k = g_kernel.load(std::memory_order_relaxed);
  if (k != MONT_KERNEL_AUTO) return k;
#endif
#if ORMVALE_CT_ADX
  if (cpu_has_ifma()) return MONT_KERNEL_IFMA;
  if (cpu_has_adx()) return MONT_KERNEL_ADX;
#endif
  return MONT_KERNEL_PORTABLE;
}

#if ORMVALE_CT_ADX
bool adx_on() noexcept {
  const std::int32_t k = chosen();
  return k == MONT_KERNEL_ADX || k == MONT_KERNEL_IFMA;
}
#endif

// True for the kernels that have the 52-bit-digit paths.
bool digits_kernel(std::int32_t k) noexcept {
#if ORMVALE_CT_IFMA
  if (k == MONT_KERNEL_IFMA) return true;
#endif
#if ORMVALE_CT_LIMB64 && defined(ORMVALE_TEST_SEAMS)
  if (k == MONT_KERNEL_IFMA_EMULATED) return true;
#endif
  (void)k;
  return false;
}

}  // namespace

MONT_KERNEL mont_kernel(std::uint32_t n) noexcept {
#if ORMVALE_CT_ADX
  mont_mul_fn mul;
  if (adx_on() && mont_adx_mul(n, &mul)) {
    mont_sqr_fn sqr = mont_portable_kernel(n).sqr;
    (void)mont_adx_sqr(n, &sqr);
    return MONT_KERNEL{mul, sqr};
  }
#endif
  return mont_portable_kernel(n);
}

void mont_mul_t(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  mont_kernel(mm->limbs).mul(r, a, b, mm->m, mm->m0inv, mm->limbs, t);
}

void mont_sqr_t(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  mont_kernel(mm->limbs).sqr(r, a, mm->m, mm->m0inv, mm->limbs, t);
}

bool mont_exp2_digits(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
                      const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t eBits) noexcept {
  const std::int32_t k = chosen();
#if ORMVALE_CT_IFMA
  if (k == MONT_KERNEL_IFMA) return mont_ifma_exp2(r1, b1, e1, mm1, r2, b2, e2, mm2, eBits);
#endif
#if ORMVALE_CT_LIMB64 && defined(ORMVALE_TEST_SEAMS)
  if (k == MONT_KERNEL_IFMA_EMULATED) return mont_ifma_exp2_emulated(r1, b1, e1, mm1, r2, b2, e2, mm2, eBits);
#endif
  (void)k, (void)r1, (void)b1, (void)e1, (void)mm1, (void)r2, (void)b2, (void)e2, (void)mm2, (void)eBits;
  return false;
}

bool mont_exp_public_digits(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t eLimbs,
                            const MONT_MODULUS *mm, mont_square_fn *square) noexcept {
  const std::int32_t k = chosen();
  if (!digits_kernel(k) || ifma_public_digits(mm->limbs) == 0) return false;
  ct_limb sq[CT_MAX_LIMBS];
  if (square != nullptr) square(sq, mm, ifma_public_digits(mm->limbs));
  const ct_limb *s = square != nullptr ? sq : nullptr;
  bool ran = false;
#if ORMVALE_CT_IFMA
  if (k == MONT_KERNEL_IFMA) ran = mont_ifma_exp_public(r, b, e, eLimbs, mm, s);
#endif
#if ORMVALE_CT_LIMB64 && defined(ORMVALE_TEST_SEAMS)
  if (k == MONT_KERNEL_IFMA_EMULATED) ran = mont_ifma_exp_public_emulated(r, b, e, eLimbs, mm, s);
#endif
  (void)r, (void)b, (void)e, (void)eLimbs, (void)s;
  return ran;
}

bool mont_exp2_public_digits(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2, const ct_limb *b2,
                             const MONT_MODULUS *mm2, const ct_limb *e, std::uint32_t eLimbs) noexcept {
  const std::int32_t k = chosen();
#if ORMVALE_CT_IFMA
  if (k == MONT_KERNEL_IFMA) return mont_ifma_exp2_public(r1, b1, mm1, r2, b2, mm2, e, eLimbs);
#endif
#if ORMVALE_CT_LIMB64 && defined(ORMVALE_TEST_SEAMS)
  if (k == MONT_KERNEL_IFMA_EMULATED) return mont_ifma_exp2_public_emulated(r1, b1, mm1, r2, b2, mm2, e, eLimbs);
#endif
  (void)k, (void)r1, (void)b1, (void)mm1, (void)r2, (void)b2, (void)mm2, (void)e, (void)eLimbs;
  return false;
}

std::int32_t mont_active_kernel() noexcept {
  const std::int32_t k = chosen();
  if ((k == MONT_KERNEL_ADX || k == MONT_KERNEL_IFMA) && !ORMVALE_CT_ADX) return MONT_KERNEL_PORTABLE;
#if defined(ORMVALE_TEST_SEAMS)
  if (k == MONT_KERNEL_IFMA_EMULATED && !ORMVALE_CT_LIMB64) return MONT_KERNEL_PORTABLE;
#endif
  return k;
}

#if defined(ORMVALE_TEST_SEAMS)
std::int32_t mont_select_kernel(std::int32_t kernel) noexcept {
  g_kernel.store(kernel, std::memory_order_relaxed);
  return mont_active_kernel();
}
#endif
