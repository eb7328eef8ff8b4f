// SPDX-License-Identifier: Apache-2.0
// The operating system's random source: getrandom on Linux,
// BCryptGenRandom on Windows.
#ifndef ORMVALE_RANDOM_OS_RANDOM_H
#define ORMVALE_RANDOM_OS_RANDOM_H

#include <cstdint>

// The statuses of the randomness layer (random/), a type of their own: the
// layers above map them at their boundary (rsa/rsa_status.h, api/flows.h)
// and never pass them on as their own.  The enumerators are named at
// namespace scope too; their layer prefix keeps them apart.
enum class RANDOM_STATUS : std::int32_t {
  RANDOM_OK = 0,
  RANDOM_ERR_SOURCE = 1,         // os_random_bytes: the operating system's source failed
  RANDOM_ERR_NOT_SEEDED = 1032,  // no output: the generator is not seeded, or a seed could not be made
};
using enum RANDOM_STATUS;

// Fills len bytes at out.  Returns RANDOM_OK, or RANDOM_ERR_SOURCE when
// the source fails (out may then hold anything and must not be used).
[[nodiscard]] RANDOM_STATUS os_random_bytes(std::uint8_t *out, std::uint32_t len) noexcept;

#if defined(ORMVALE_TEST_SEAMS)
// Test seam: while a source is set, os_random_bytes calls it instead of the
// operating system.  The source answers 0 when it filled the len bytes and
// anything else when it failed, as the operating system's call does.
// nullptr restores the real source.
typedef std::int32_t (*os_random_source)(std::uint8_t *out, std::uint32_t len);
void os_random_set_source(os_random_source source) noexcept;
#endif

#endif
