// SPDX-License-Identifier: Apache-2.0
// Arbitrary key records and inputs through the RSA operations, and
// arbitrary operands through the division.  Properties: no memory fault
// (ASan), a success writes exactly k bytes (the raw operations) or at most
// k - 11 (deciphering), and division gives q d + r = c with r < d.
//
// Input: one selector byte, then the bytes of the case.
//   0: RSA_PRIVATE_KEY (1412 bytes), then the ciphertext
//   1: RSA_PUBLIC_KEY (516 bytes), then the message
//   2: dividend digit count, divisor digit count, then the digits

// The variable-time family as a second implementation (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rsa/mp.h"
#include "rsa/pkcs1.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t modulus_len(const std::uint8_t *f) {
  std::uint32_t i = 0;
  while (i < RSA_MODULUS_LEN && f[i] == 0) ++i;
  return static_cast<std::uint32_t>(RSA_MODULUS_LEN) - i;
}

void private_case(const std::uint8_t *data, std::size_t size) {
  RSA_PRIVATE_KEY key;
  if (size < sizeof key) return;
  std::memcpy(&key, data, sizeof key);
  const std::uint8_t *in = data + sizeof key;
  const std::uint32_t in_len = static_cast<std::uint32_t>(size - sizeof key > 300 ? 300 : size - sizeof key);
  const std::uint32_t k = modulus_len(key.modulus);
  std::uint8_t out[RSA_MODULUS_LEN];
  std::uint32_t out_len = 0;
  if (rsa_raw_private(out, &out_len, in, in_len, &key) == RSA_OK) require(out_len == k && in_len <= k);
  if (rsa_private_decrypt(out, &out_len, in, in_len, &key) == RSA_OK) require(out_len + 11 <= k);
}

void public_case(const std::uint8_t *data, std::size_t size) {
  RSA_PUBLIC_KEY key;
  if (size < sizeof key) return;
  std::memcpy(&key, data, sizeof key);
  const std::uint8_t *in = data + sizeof key;
  const std::uint32_t in_len = static_cast<std::uint32_t>(size - sizeof key > 300 ? 300 : size - sizeof key);
  const std::uint32_t k = modulus_len(key.modulus);
  std::uint8_t out[RSA_MODULUS_LEN];
  std::uint32_t out_len = 0;
  if (rsa_raw_public(out, &out_len, in, in_len, &key) == RSA_OK) require(out_len == k);
  const RSA_STATUS st = rsa_public_encrypt(out, &out_len, in, in_len, &key);
  if (st == RSA_OK) require(out_len == k && in_len + 11 <= k);
}

void division_case(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return;
  // Up to 65 digits each, so that q d fits a product of 130 digits.
  const std::uint32_t c_digits = data[0] % (MP_MAX_DIGITS + 1), d_digits = data[1] % MP_MAX_DIGITS + 1;
  mp_digit c[MP_MAX_DIGITS] = {}, d[MP_MAX_DIGITS] = {}, q[MP_MAX_DIGITS] = {}, r[MP_MAX_DIGITS] = {};
  std::size_t need = 4u * (c_digits + d_digits);
  if (size - 2 < need) return;
  std::memcpy(c, data + 2, 4u * c_digits);
  std::memcpy(d, data + 2 + 4u * c_digits, 4u * d_digits);
  mp_div(q, r, c, c_digits, d, d_digits);
  if (mp_digit_count(d, d_digits) == 0) {
    require(mp_digit_count(q, c_digits) == 0 && mp_digit_count(r, d_digits) == 0);
    return;
  }
  require(mp_cmp(r, d, d_digits) < 0);
  // q d + r over the larger count must give c back.
  const std::uint32_t n = c_digits > d_digits ? c_digits : d_digits;
  mp_digit prod[2 * MP_MAX_DIGITS] = {}, rr[2 * MP_MAX_DIGITS] = {}, cc[2 * MP_MAX_DIGITS] = {};
  mp_mul(prod, q, d, n);
  mp_copy(rr, r, d_digits);
  mp_copy(cc, c, c_digits);
  mp_add(prod, prod, rr, 2 * n);
  require(mp_cmp(prod, cc, 2 * n) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: private_case(data + 1, size - 1); break;
    case 1: public_case(data + 1, size - 1); break;
    default: division_case(data + 1, size - 1); break;
  }
  return 0;
}
