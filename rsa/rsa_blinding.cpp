// SPDX-License-Identifier: Apache-2.0
// Blinding and unblinding of the private-key operation (rsa/rsa_blinding.h).
#include "rsa/rsa_blinding.h"

#include "common/scope_guard.h"
#include "common/wipe.h"

bool rsa_blinding_make(RSA_BLINDING *bl, const std::uint8_t *rnd, const ct_limb *e, std::uint32_t eLimbs,
                       const MONT_MODULUS *mn) noexcept {
  const std::uint32_t nL = mn->limbs;
  const std::uint32_t half = (nL + 1) * CT_LIMB_BYTES;
  ct_limb x[CT_MAX_LIMBS + 1];
  ct_limb y[CT_MAX_LIMBS + 1];
  ct_limb rm[CT_MAX_LIMBS];
  ct_limb sm[CT_MAX_LIMBS];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(x);
    secure_wipe_object(y);
    secure_wipe_object(rm);
    secure_wipe_object(sm);
  });
  ct_decode(x, nL + 1, rnd, half);
  ct_decode(y, nL + 1, rnd + half, half);
  mont_reduce(rm, x, nL + 1, mn);  // r R mod n
  mont_reduce(sm, y, nL + 1, mn);  // s R mod n
  mont_mul(x, rm, sm, mn);
  mont_from(x, x, mn);  // u = r s mod n
  if (mont_inverse_public(y, x, mn) != 0) return false;
  mont_to(y, y, mn);
  mont_mul(bl->rinv, y, sm, mn);               // r^-1 R mod n
  mont_exp_public(bl->re, rm, e, eLimbs, mn);  // r^e R
  return true;
}

void rsa_blind(ct_limb *y, const ct_limb *c, const RSA_BLINDING *bl, const MONT_MODULUS *mn) noexcept {
  mont_to(y, c, mn);
  mont_mul(y, y, bl->re, mn);
  mont_from(y, y, mn);  // c r^e mod n
}

ct_limb rsa_unblind_check(ct_limb *m, const ct_limb *blinded, std::uint32_t mLimbs, std::uint32_t k,
                          const RSA_BLINDING *bl, const ct_limb *e, std::uint32_t eLimbs, const ct_limb *c,
                          const MONT_MODULUS *mn) noexcept {
  const std::uint32_t nL = mn->limbs;
  std::uint8_t bytes[CT_MAX_LIMBS * CT_LIMB_BYTES];
  ct_limb trunc[CT_MAX_LIMBS];
  ct_limb x[CT_MAX_LIMBS];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(bytes);
    secure_wipe_object(trunc);
    secure_wipe_object(x);
  });
  // The formula's value taken mod 2^(8k) < R, times r^-1.
  ct_encode(bytes, k, blinded, mLimbs);
  ct_decode(trunc, nL, bytes, k);
  mont_mul(m, trunc, bl->rinv, mn);  // m = m' r^-1 mod n
  mont_to(x, m, mn);
  mont_exp_public(x, x, e, eLimbs, mn);
  mont_from(x, x, mn);
  return ct_equal(x, c, nL);
}
