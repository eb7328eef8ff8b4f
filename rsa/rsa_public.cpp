// SPDX-License-Identifier: Apache-2.0
// The raw public-key operation (RFC 8017, 5.1.1) on the Montgomery
// arithmetic of rsa/mp_mont.h.  Every input is public (the modulus, the
// exponent, and the block, which this process built to encipher), so the
// exponent's bits may steer the squarings and products: square and
// multiply from the exponent's top bit down.  The block still holds the
// message, so the working numbers are wiped.
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "rsa/mp_mont.h"
#include "rsa/pkcs1.h"
#include "rsa/rsa_key_check.h"

RSA_STATUS rsa_raw_public(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len,
                          const RSA_PUBLIC_KEY *key) noexcept {
  std::uint32_t k = 0;
  if (rsa_check_public_key(key, &k) != RSA_OK) return RSA_ERR_DATA;
  if (in_len > k) return RSA_ERR_DATA;

  const std::uint32_t n_l = ct_limbs_for_bytes(k);
  ct_limb n[CT_MAX_LIMBS];
  ct_limb e[CT_MAX_LIMBS];
  ct_limb x[CT_MAX_LIMBS];
  auto wipe = on_scope_exit([&] { secure_wipe_object(x); });
  ct_decode(n, n_l, key->modulus + (RSA_MODULUS_LEN - k), k);
  // in_len <= k, so the block fits n's limbs and the comparison is whole.
  ct_decode(x, n_l, in, in_len);
  if (ct_less(x, n, n_l) == 0) return RSA_ERR_DATA;

  // The modulus is odd (rsa_check_public_key) and its top limb nonzero:
  // R^2 mod n once for this call, by a division.
  MONT_MODULUS mn;
  mont_setup_public(&mn, n, n_l);
  // The exponent is public: its significant bytes are found by a scan that
  // stops at the first nonzero one, and only they are decoded.
  const std::uint32_t e_bytes = rsa_field_len(key->publicExponent, RSA_MODULUS_LEN);
  const std::uint32_t e_l = ct_limbs_for_bytes(e_bytes);
  ct_decode(e, e_l, key->publicExponent + (RSA_MODULUS_LEN - e_bytes), e_bytes);
  mont_exp_public_plain(x, x, e, e_l, &mn);
  ct_encode(out, k, x, n_l);
  *out_len = k;
  return RSA_OK;
}
