// SPDX-License-Identifier: Apache-2.0
// The key checks of rsa/pkcs1.h and rsa/rsa_key_check.h.  All of it is
// public: early returns are fine.
#include <cstring>

#include "rsa/ct.h"
#include "rsa/mp_mont.h"
#include "rsa/pkcs1.h"
#include "rsa/rsa_key_check.h"

namespace {

std::uint32_t digits_of_len(std::uint32_t len) noexcept { return (len + 3) / 4; }

bool field_is_odd(const std::uint8_t *f, std::uint32_t size) noexcept { return (f[size - 1] & 1u) != 0; }

}  // namespace

std::uint32_t rsa_field_len(const std::uint8_t *f, std::uint32_t size) noexcept {
  // Eight zero bytes at a time over the leading zeros, then byte by byte.
  std::uint32_t i = 0;
  for (std::uint64_t word = 0; size - i >= sizeof word; i += sizeof word) {
    std::memcpy(&word, f + i, sizeof word);
    if (word != 0) break;
  }
  while (i < size && f[i] == 0) ++i;
  return size - i;
}

RSA_STATUS rsa_check_public_key(const RSA_PUBLIC_KEY *key, std::uint32_t *k) noexcept {
  const std::uint32_t n_len = rsa_field_len(key->modulus, RSA_MODULUS_LEN);
  if (n_len == 0 || !field_is_odd(key->modulus, RSA_MODULUS_LEN)) return RSA_ERR_DATA;
  // An even exponent (0 included) is not invertible modulo phi(n), and 1
  // would leave the message in the clear.
  const std::uint32_t e_len = rsa_field_len(key->publicExponent, RSA_MODULUS_LEN);
  if (!field_is_odd(key->publicExponent, RSA_MODULUS_LEN)) return RSA_ERR_DATA;
  if (e_len == 1 && key->publicExponent[RSA_MODULUS_LEN - 1] < 3) return RSA_ERR_DATA;
  *k = n_len;
  return RSA_OK;
}

RSA_STATUS rsa_private_shape(const RSA_PRIVATE_KEY *key, RSA_PRIVATE_SHAPE *shape) noexcept {
  const std::uint32_t n_len = rsa_field_len(key->modulus, RSA_MODULUS_LEN);
  if (n_len == 0 || !field_is_odd(key->modulus, RSA_MODULUS_LEN)) return RSA_ERR_DATA;
  std::uint32_t p_len = ct_byte_length(key->prime1, RSA_PRIME_LEN);
  std::uint32_t q_len = ct_byte_length(key->prime2, RSA_PRIME_LEN);
  CT_DECLASSIFY(&p_len, sizeof p_len);
  CT_DECLASSIFY(&q_len, sizeof q_len);
  if (p_len == 0 || q_len == 0) return RSA_ERR_DATA;
  // n = p q has at most as many digits as p and q together; a longer
  // modulus would read digits that the recombination never writes.
  if (digits_of_len(n_len) > digits_of_len(p_len) + digits_of_len(q_len)) return RSA_ERR_DATA;
  shape->k = n_len;
  shape->p_bytes = p_len;
  shape->q_bytes = q_len;
  return RSA_OK;
}

RSA_STATUS rsa_check_private_key(const RSA_PRIVATE_KEY *key, std::uint32_t *k) noexcept {
  RSA_PRIVATE_SHAPE shape;
  if (rsa_private_shape(key, &shape) != RSA_OK) return RSA_ERR_DATA;
  *k = shape.k;
  return RSA_OK;
}
