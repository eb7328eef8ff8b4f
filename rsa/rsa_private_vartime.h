// SPDX-License-Identifier: Apache-2.0
// The private-key operation on the variable-time arithmetic of rsa/mp.h,
// for the records that the constant-time path cannot take: a prime even or
// equal to 1, which no RSA key has (rsa/rsa_private.h).  RFC 8017, 5.1.2,
// step 2.b, each prime over its own digit count so that either may be the
// larger.
#ifndef ORMVALE_RSA_RSA_PRIVATE_VARTIME_H
#define ORMVALE_RSA_RSA_PRIVATE_VARTIME_H

#include <cstdint>

#include "qmcsp_key_records.h"
#include "rsa/rsa_key_check.h"

// As rsa_private_checked (rsa/rsa_private.h), without blinding: RSA_OK or
// RSA_ERR_DATA (the input not below the modulus).
[[nodiscard]] RSA_STATUS rsa_private_vartime(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                             std::uint32_t in_len, const RSA_PRIVATE_KEY *key,
                                             const RSA_PRIVATE_SHAPE *shape) noexcept;

#endif
