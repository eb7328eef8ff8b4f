// SPDX-License-Identifier: Apache-2.0
// The raw private-key operation (RFC 8017, 5.1.2): the key check once, then
// the path for the record (rsa/rsa_private.h).
#include "rsa/rsa_private.h"

#include "rsa/pkcs1.h"
#include "rsa/rsa_private_ct.h"
#include "rsa/rsa_private_vartime.h"

RSA_STATUS rsa_private_checked(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len,
                               const RSA_PRIVATE_KEY *key, const RSA_PRIVATE_SHAPE *shape) noexcept {
  const RSA_CT_STATUS st = rsa_private_ct_checked(out, out_len, in, in_len, key, shape);
  if (st == RSA_CT_ERR_PRIMES) return rsa_private_vartime(out, out_len, in, in_len, key, shape);
  return rsa_status_of(st);  // RSA_OK, RSA_ERR_DATA or RSA_ERR_NOT_SEEDED
}

RSA_STATUS rsa_raw_private(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len,
                           const RSA_PRIVATE_KEY *key) noexcept {
  RSA_PRIVATE_SHAPE shape;
  if (rsa_private_shape(key, &shape) != RSA_OK) return RSA_ERR_DATA;
  if (in_len > shape.k) return RSA_ERR_DATA;
  return rsa_private_checked(out, out_len, in, in_len, key, &shape);
}
