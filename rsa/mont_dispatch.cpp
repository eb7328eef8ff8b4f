// SPDX-License-Identifier: Apache-2.0
// The choice of the Montgomery tables (rsa/mont_kernel.h).
//
// Contract: mont_ops_for(n) gives the table for n limbs of the family that
// runs.  The family is MONT_KERNEL_IFMA when the processor has BMI2 and ADX
// (CPUID leaf 7, EBX bits 8 and 19) and also AVX512F and IFMA (leaf 7, EBX
// bits 16 and 21) with the vector state saved by the operating system
// (XCR0 bits 1, 2 and 5 to 7); else MONT_KERNEL_ADX when it has BMI2 and
// ADX; else MONT_KERNEL_PORTABLE.  ORMVALE_CPU may take features away first
// (rsa/cpu_mask.h: ~ifma, ~adx).  In the ADX and IFMA families the product
// is the assembler one where the build has it for n, the square the
// assembler one where there is one (4, 8, 16 and 32 limbs) and else the
// portable dedicated square; the IFMA family adds the 52-bit-digit paths
// of its counts.  Every table is built once, the processor asked once; the
// choice depends on them, the mask and n (public) only, never on a value.
// mont_cpu_avx2 answers, once, whether the exponentiations' table scan may
// use AVX2 (rsa/mont_exp.cpp, beside the ADX and IFMA tables only).
// Builds with ORMVALE_TEST_SEAMS also have mont_select_kernel, which forces
// the family of the moduli set up after it.
#include "rsa/cpu_mask.h"
#include "rsa/mont_ifma.h"
#include "rsa/mont_kernel.h"
#include "rsa/mont_test_seams.h"

#include <atomic>

#if ORMVALE_CT_ADX
#include <cpuid.h>
#endif

namespace {

#if ORMVALE_CT_ADX
// Whether the operating system saves every register state that the bits
// of `state` name (XCR0) across context switches: OSXSAVE (CPUID leaf 1,
// ECX bit 27), then XGETBV.
bool os_saves(unsigned state) noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || ((ecx >> 27) & 1) == 0) return false;
  unsigned xcr0 = 0, xcr0hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0hi) : "c"(0));
  return (xcr0 & state) == state;
}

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
    if (!os_saves(0xE6u)) return false;  // SSE, AVX, opmask and both halves of zmm
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return ((ebx >> 16) & 1) != 0 && ((ebx >> 21) & 1) != 0;
  }();
  return has && cpu_has_adx();
}
#endif

// The best family the processor has.
std::int32_t processor_family() noexcept {
#if ORMVALE_CT_ADX
  if (cpu_has_ifma()) return MONT_KERNEL_IFMA;
  if (cpu_has_adx()) return MONT_KERNEL_ADX;
#endif
  return MONT_KERNEL_PORTABLE;
}

// The families this build has tables for: PORTABLE .. FAMILY_END - 1.
#if defined(ORMVALE_TEST_SEAMS)
constexpr std::int32_t FAMILY_END = MONT_KERNEL_IFMA_EMULATED + 1;
std::atomic<std::int32_t> g_kernel{MONT_KERNEL_AUTO};
#else
constexpr std::int32_t FAMILY_END = MONT_KERNEL_IFMA + 1;
#endif

// The table of family f for n limbs.
MONT_OPS table_of(std::int32_t f, std::uint32_t n) noexcept {
  const MONT_KERNEL portable = mont_portable_kernel(n);
  MONT_OPS ops{portable.mul, portable.sqr, nullptr, nullptr, nullptr, f};
#if ORMVALE_CT_ADX
  if (f == MONT_KERNEL_ADX || f == MONT_KERNEL_IFMA) {
    if (mont_adx_mul(n, &ops.mul)) (void)mont_adx_sqr(n, &ops.sqr);
  }
  if (f == MONT_KERNEL_IFMA) mont_ifma_paths(n, &ops);
#endif
#if defined(ORMVALE_TEST_SEAMS) && ORMVALE_CT_LIMB64
  if (f == MONT_KERNEL_IFMA_EMULATED) mont_ifma_emulated_paths(n, &ops);
#endif
  return ops;
}

// Every family's tables, for every count, built at the first set-up.
struct TABLES {
  MONT_OPS ops[FAMILY_END][CT_MAX_LIMBS + 1];
  TABLES() noexcept {
    for (std::int32_t f = MONT_KERNEL_PORTABLE; f < FAMILY_END; ++f)
      for (std::uint32_t n = 0; n <= CT_MAX_LIMBS; ++n) ops[f][n] = table_of(f, n);
  }
};

// A family this build and processor can run: the forced one in test builds
// (the processor's when AUTO, the portable one when the build lacks it),
// else the processor's.
std::int32_t runnable_family() noexcept {
#if defined(ORMVALE_TEST_SEAMS)
  const std::int32_t k = g_kernel.load(std::memory_order_relaxed);
  if (k == MONT_KERNEL_AUTO) return processor_family();
  const bool built = k == MONT_KERNEL_PORTABLE || ((k == MONT_KERNEL_ADX || k == MONT_KERNEL_IFMA) && ORMVALE_CT_ADX) ||
                     (k == MONT_KERNEL_IFMA_EMULATED && ORMVALE_CT_LIMB64);
  return built ? k : MONT_KERNEL_PORTABLE;
#else
  return processor_family();
#endif
}

}  // namespace

#if ORMVALE_CT_ADX
bool mont_cpu_avx2() noexcept {
  static const bool has = [] {
    if (!cpu_feature_allowed(CPU_FEATURE_AVX2)) return false;
    if (!os_saves(0x6u)) return false;  // SSE and AVX state
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return ((ebx >> 5) & 1) != 0;
  }();
  return has;
}
#endif

const MONT_OPS *mont_ops_for(std::uint32_t n) noexcept {
  static const TABLES tables;
  return &tables.ops[runnable_family()][n];
}

#if defined(ORMVALE_TEST_SEAMS)
std::int32_t mont_active_kernel() noexcept { return runnable_family(); }

std::int32_t mont_select_kernel(std::int32_t kernel) noexcept {
  g_kernel.store(kernel, std::memory_order_relaxed);
  return mont_active_kernel();
}
#endif
