// SPDX-License-Identifier: Apache-2.0
// ORMVALE_CPU: a mask that takes processor features away from the kernel
// choice (rsa/mont_dispatch.cpp), for diagnosis and benchmarks.
//
// The value is a comma-separated list of words; `~name` removes a feature
// and nothing can add one, so the mask never makes the library use what
// the processor lacks.  The names:
//   ~ifma  the AVX-512 IFMA exponentiations
//   ~adx   the x86-64 BMI2/ADX (MULX) kernels, and with them the IFMA path,
//          which the library runs only beside them
//   ~avx2  the AVX2 kernels, and with them the AVX-512 ones (IFMA)
//   ~sse2  the SSE2 kernels, and with them every wider vector kernel
// Any other word (an unknown name, a name without `~`, an empty word) is
// ignored, so a mask written for another version does no harm.  Blanks
// around a word are ignored; names are lower case.
//
// The variable is read once, at the first kernel choice, through
// secure_getenv on POSIX systems (it reads nothing in a set-user-ID or
// set-group-ID process) and GetEnvironmentVariableA on Windows, whose
// processes have no such change of privilege.  A value longer than 255
// characters is ignored whole.
#ifndef ORMVALE_RSA_CPU_MASK_H
#define ORMVALE_RSA_CPU_MASK_H

#include <cstdint>

constexpr std::uint32_t CPU_FEATURE_SSE2 = 1u << 0;
constexpr std::uint32_t CPU_FEATURE_AVX2 = 1u << 1;
constexpr std::uint32_t CPU_FEATURE_ADX = 1u << 2;   // with BMI2
constexpr std::uint32_t CPU_FEATURE_IFMA = 1u << 3;  // with AVX512F

// The features that the mask `text` removes (nullptr: none), those that
// depend on a removed one included.
std::uint32_t cpu_mask_parse(const char *text) noexcept;

// Whether ORMVALE_CPU leaves the kernel choice `feature` (one
// CPU_FEATURE_*).  The variable is read at the first call.
bool cpu_feature_allowed(std::uint32_t feature) noexcept;

#endif
