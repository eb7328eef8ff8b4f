// SPDX-License-Identifier: Apache-2.0
// The statuses of the software RSA (rsa/), a type of their own, each named
// here once.  The numbers are part of the library's interface and never
// change.  The enumerators are named at namespace scope too (their RSA_
// prefix keeps them apart from the other layers'); the type keeps a status
// of another layer from passing for one of these.
#ifndef ORMVALE_RSA_RSA_STATUS_H
#define ORMVALE_RSA_RSA_STATUS_H

#include <cstdint>

#include "random/os_random.h"  // RANDOM_STATUS

enum class RSA_STATUS : std::int32_t {
  RSA_OK = 0,
  // 1025: the data do not fit the key (an input not below the modulus or
  // longer than k bytes for the raw operations, a record that is no RSA
  // key) or a deciphered block is malformed.
  RSA_ERR_DATA = 1025,
  // 1030: a length does not fit the block length k.
  RSA_ERR_LEN = 1030,
  // 1032: the operating system's random source failed (the filler of a
  // block, the blinding of the private operation); the randomness layer's
  // RANDOM_ERR_NOT_SEEDED, by the same number.
  RSA_ERR_NOT_SEEDED = 1032,
};
using enum RSA_STATUS;

// The boundary with the randomness layer: RSA_OK for RANDOM_OK, and
// RSA_ERR_NOT_SEEDED for every failure of the random source.
constexpr RSA_STATUS rsa_status_of(RANDOM_STATUS status) noexcept {
  return status == RANDOM_OK ? RSA_OK : RSA_ERR_NOT_SEEDED;
}

static_assert(static_cast<std::int32_t>(RSA_ERR_NOT_SEEDED) == static_cast<std::int32_t>(RANDOM_ERR_NOT_SEEDED));

#endif
