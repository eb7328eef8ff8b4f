// SPDX-License-Identifier: Apache-2.0
// The choice of path for the private-key operation.
//
// Every RSA key goes through the blinded constant-time path
// (rsa/rsa_private_ct.h).  Montgomery arithmetic needs odd moduli: a record
// whose primes are not odd numbers above 1 is no RSA key, and only such a
// record goes through the variable-time formula (rsa/rsa_private_vartime.h).
// Which path runs depends on the primes' parity and on whether one is 1, a
// fact declassified as public (no key has such a prime).
#ifndef ORMVALE_RSA_RSA_PRIVATE_H
#define ORMVALE_RSA_RSA_PRIVATE_H

#include <cstdint>

#include "qmcsp_key_records.h"
#include "rsa/rsa_key_check.h"

// out (k bytes) = in^d mod n for a record that passed rsa_private_shape and
// an input of at most k bytes; *out_len = k.  Returns RSA_OK, RSA_ERR_DATA
// (the input not below the modulus) or RSA_ERR_NOT_SEEDED; nothing is
// written on failure.
[[nodiscard]] RSA_STATUS rsa_private_checked(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                             std::uint32_t in_len, const RSA_PRIVATE_KEY *key,
                                             const RSA_PRIVATE_SHAPE *shape) noexcept;

#endif
