// SPDX-License-Identifier: Apache-2.0
// The operating system's random source: getrandom on Linux,
// BCryptGenRandom on Windows.
#ifndef ORMVALE_RANDOM_OS_RANDOM_H
#define ORMVALE_RANDOM_OS_RANDOM_H

#include <cstdint>

// Status of the randomness layer: the generator is not seeded, or the
// operating system's source failed.  Same family as the RSA layer's 1025
// and 1030.
constexpr std::int32_t RANDOM_ERR_NOT_SEEDED = 1032;

// Fills len bytes at out.  Returns 0 on success, 1 when the source fails
// (out may then hold anything and must not be used).
[[nodiscard]] std::int32_t os_random_bytes(std::uint8_t *out, std::uint32_t len) noexcept;

#if defined(ORMVALE_TEST_SEAMS)
// Test seam: while a source is set, os_random_bytes calls it instead of the
// operating system (same contract).  nullptr restores the real source.
typedef std::int32_t (*os_random_source)(std::uint8_t *out, std::uint32_t len);
void os_random_set_source(os_random_source source) noexcept;
#endif

#endif
