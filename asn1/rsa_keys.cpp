// SPDX-License-Identifier: Apache-2.0
// Copies of the fixed key records, field by field in record order.  The
// records have no padding (their layout is pinned in qmcsp_key_records.h), so this
// copies every byte.
#include "asn1/rsa_keys.h"

#include <cstring>

DER_STATUS copy_public_key(const RSA_PUBLIC_KEY *src, RSA_PUBLIC_KEY *dst) noexcept {
  dst->bits = src->bits;
  std::memcpy(dst->modulus, src->modulus, sizeof dst->modulus);
  std::memcpy(dst->publicExponent, src->publicExponent, sizeof dst->publicExponent);
  return DER_OK;
}

DER_STATUS copy_private_key(const RSA_PRIVATE_KEY *src, RSA_PRIVATE_KEY *dst) noexcept {
  dst->bits = src->bits;
  std::memcpy(dst->modulus, src->modulus, sizeof dst->modulus);
  std::memcpy(dst->publicExponent, src->publicExponent, sizeof dst->publicExponent);
  std::memcpy(dst->privateExponent, src->privateExponent, sizeof dst->privateExponent);
  std::memcpy(dst->prime1, src->prime1, sizeof dst->prime1);
  std::memcpy(dst->prime2, src->prime2, sizeof dst->prime2);
  std::memcpy(dst->exponent1, src->exponent1, sizeof dst->exponent1);
  std::memcpy(dst->exponent2, src->exponent2, sizeof dst->exponent2);
  std::memcpy(dst->coefficient, src->coefficient, sizeof dst->coefficient);
  return DER_OK;
}
