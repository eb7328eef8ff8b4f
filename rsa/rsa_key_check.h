// SPDX-License-Identifier: Apache-2.0
// The checks of the key records that come before any arithmetic, run once
// per operation.  Everything they look at and find is public: the
// modulus, the public exponent, and the byte lengths of the primes (which
// follow from the modulus's length for every real key; they are found
// without a branch on the primes' bytes and declassified).
#ifndef ORMVALE_RSA_RSA_KEY_CHECK_H
#define ORMVALE_RSA_RSA_KEY_CHECK_H

#include <cstdint>

#include "qmcsp_key_records.h"
#include "rsa/rsa_status.h"

// The public shape of a private-key record that passed the check.
struct RSA_PRIVATE_SHAPE {
  std::uint32_t k;        // the modulus's length in bytes: the block length
  std::uint32_t p_bytes;  // the primes' lengths in bytes, both nonzero
  std::uint32_t q_bytes;
};

// The byte length of a right-aligned big-endian field's value: the field
// without its leading zero bytes.  For public fields (it stops at the
// first nonzero byte).
[[nodiscard]] std::uint32_t rsa_field_len(const std::uint8_t *f, std::uint32_t size) noexcept;

// RSA_OK and the shape, or RSA_ERR_DATA: a zero or even modulus, a zero
// prime, or a modulus with more 32-bit digits than the two primes together.
[[nodiscard]] RSA_STATUS rsa_private_shape(const RSA_PRIVATE_KEY *key, RSA_PRIVATE_SHAPE *shape) noexcept;

#endif
