// SPDX-License-Identifier: Apache-2.0
// The statuses of the software RSA, each named here once.  The numbers are
// part of the library's interface (the exports pass them on or map them)
// and never change.
#ifndef ORMVALE_RSA_RSA_STATUS_H
#define ORMVALE_RSA_RSA_STATUS_H

#include <cstdint>

#include "random/os_random.h"  // RANDOM_ERR_NOT_SEEDED (1032)

// 1025: the data do not fit the key (an input not below the modulus or
// longer than k bytes for the raw operations, a record that is no RSA key)
// or a deciphered block is malformed.
constexpr std::int32_t RSA_ERR_DATA = 1025;
// 1030: a length does not fit the block length k.
constexpr std::int32_t RSA_ERR_LEN = 1030;
// 1032, RANDOM_ERR_NOT_SEEDED: the operating system's random source failed
// (the filler of a block, the blinding of the private operation).
static_assert(RANDOM_ERR_NOT_SEEDED == 1032);

#endif
