// SPDX-License-Identifier: Apache-2.0
// The Montgomery code's test seams: builds with ORMVALE_TEST_SEAMS only
// (the shipped library holds none of them).  rsa/mp_mont.h includes this
// header in those builds.
#ifndef ORMVALE_RSA_MONT_TEST_SEAMS_H
#define ORMVALE_RSA_MONT_TEST_SEAMS_H

#include <cstdint>

#include "rsa/mp_mont.h"

#if defined(ORMVALE_TEST_SEAMS)

struct MONT_OPS;

// The kernel family that moduli set up now take (MONT_KERNEL_*).
std::int32_t mont_active_kernel() noexcept;

// Forces the family of the moduli set up from now on: AUTO (the default)
// takes the processor's choice (rsa/mp_mont.h); PORTABLE forces the C++
// kernels; ADX forces the assembler kernels where the build has them,
// whatever the processor reports (for the check under valgrind, which
// hides ADX from CPUID but runs it); IFMA forces the IFMA exponentiations
// (only on a processor that has them); IFMA_EMULATED runs the IFMA
// exponentiations' steps on plain arrays, with the portable products, on
// any 64-bit build.  A modulus set up before keeps its table.  Returns the
// family that runs now.
constexpr std::int32_t MONT_KERNEL_IFMA_EMULATED = 4;
std::int32_t mont_select_kernel(std::int32_t kernel) noexcept;

#if ORMVALE_CT_LIMB64
// mont_ifma_paths (rsa/mont_ifma.h) on plain arrays.
void mont_ifma_emulated_paths(std::uint32_t n, MONT_OPS *ops) noexcept;
#endif

// The carry pass of the 52-bit digits: digits (the number's d digits,
// zero-padded to whole vectors) from unreduced 64-bit lanes (zero-padded
// alike) of a number below 2^(52 d), for d = 10, 20 or 40; false for other
// counts.  The native one only on a processor with IFMA.
#if ORMVALE_CT_IFMA
bool mont_ifma_normalise(std::uint64_t *digits, const std::uint64_t *lanes, std::uint32_t d) noexcept;
#endif
#if ORMVALE_CT_LIMB64
bool mont_ifma_normalise_emulated(std::uint64_t *digits, const std::uint64_t *lanes, std::uint32_t d) noexcept;
#endif

#endif

#endif
