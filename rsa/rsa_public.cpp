// SPDX-License-Identifier: Apache-2.0
// The raw public-key operation (RFC 8017, 5.1.1): every input is public.
#include "common/scope_guard.h"
#include "rsa/mp.h"
#include "rsa/pkcs1.h"

std::int32_t rsa_raw_public(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                            std::uint32_t in_len, const RSA_PUBLIC_KEY *key) noexcept {
  std::uint32_t k = 0;
  if (rsa_check_public_key(key, &k) != 0) return RSA_ERR_DATA;
  if (in_len > k) return RSA_ERR_DATA;

  mp_digit m[MP_MAX_DIGITS], c[MP_MAX_DIGITS];
  mp_digit n[MP_MAX_DIGITS], e[MP_MAX_DIGITS];
  auto wipe = on_scope_exit([&] {
    mem_fill(m, 0, sizeof m);
    mem_fill(c, 0, sizeof c);
  });
  mp_decode(m, MP_MAX_DIGITS, in, in_len);
  mp_decode(n, MP_MAX_DIGITS, key->modulus, RSA_MODULUS_LEN);
  mp_decode(e, MP_MAX_DIGITS, key->publicExponent, RSA_MODULUS_LEN);
  const std::uint32_t nD = mp_digit_count(n, MP_MAX_DIGITS);
  const std::uint32_t eD = mp_digit_count(e, MP_MAX_DIGITS);

  // in_len <= k, so m has at most nD digits and the comparison is whole.
  if (mp_cmp(m, n, nD) >= 0) return RSA_ERR_DATA;
  mp_mod_exp(c, m, e, eD, n, nD);
  mp_encode(out, k, c, nD);
  *out_len = k;
  return 0;
}
