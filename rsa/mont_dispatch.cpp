// SPDX-License-Identifier: Apache-2.0
// The choice of the Montgomery kernel.
//
// Contract: mont_kernel(n) gives the kernel for n limbs: the assembler
// product when the build has it for n and the processor has BMI2 and ADX
// (CPUID leaf 7, EBX bits 8 and 19), with the portable dedicated square
// (most of an exponentiation is squarings, and the square that sums each
// cross product once beats the assembler product of a with itself: a
// 2048-bit decryption 7% faster); else the portable kernel.  The processor is
// asked once; the choice depends on it and on n (public) only, never on a
// value.  Builds with ORMVALE_TEST_SEAMS also have mont_select_kernel,
// which forces a kernel for the tests.
#include "rsa/mont_internal.h"

#include <atomic>

#if ORMVALE_CT_ADX
#include <cpuid.h>
#endif

namespace {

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

#if defined(ORMVALE_TEST_SEAMS)
std::atomic<std::int32_t> g_kernel{MONT_KERNEL_AUTO};
#endif

bool adx_on() noexcept {
#if ORMVALE_CT_ADX
#if defined(ORMVALE_TEST_SEAMS)
  const std::int32_t k = g_kernel.load(std::memory_order_relaxed);
  if (k != MONT_KERNEL_AUTO) return k == MONT_KERNEL_ADX;
#endif
  return cpu_has_adx();
#else
  return false;
#endif
}

}  // namespace

MONT_KERNEL mont_kernel(std::uint32_t n) noexcept {
#if ORMVALE_CT_ADX
  mont_mul_fn mul;
  if (adx_on() && mont_adx_mul(n, &mul)) return MONT_KERNEL{mul, mont_portable_kernel(n).sqr};
#endif
  return mont_portable_kernel(n);
}

void mont_mul_t(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  mont_kernel(mm->limbs).mul(r, a, b, mm->m, mm->m0inv, mm->limbs, t);
}

void mont_sqr_t(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm, ct_limb *t) noexcept {
  mont_kernel(mm->limbs).sqr(r, a, mm->m, mm->m0inv, mm->limbs, t);
}

std::int32_t mont_active_kernel() noexcept { return adx_on() ? MONT_KERNEL_ADX : MONT_KERNEL_PORTABLE; }

#if defined(ORMVALE_TEST_SEAMS)
std::int32_t mont_select_kernel(std::int32_t kernel) noexcept {
  g_kernel.store(kernel, std::memory_order_relaxed);
  return mont_active_kernel();
}
#endif
