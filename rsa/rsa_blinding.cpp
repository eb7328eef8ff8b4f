// SPDX-License-Identifier: Apache-2.0
// Blinding and unblinding of the private-key operation (rsa/rsa_blinding.h).
#include "rsa/rsa_blinding.h"

#include "common/scope_guard.h"
#include "common/wipe.h"

bool rsa_blinding_make(RSA_BLINDING *bl, const std::uint8_t *rnd, const ct_limb *e, std::uint32_t e_limbs,
                       const MONT_MODULUS *mn, const MONT_MODULUS *mp, const MONT_MODULUS *mq) noexcept {
  const std::uint32_t n_l = mn->limbs;
  const std::uint32_t half = (n_l + 1) * CT_LIMB_BYTES;
  ct_limb x[CT_MAX_LIMBS + 1];
  ct_limb y[CT_MAX_LIMBS + 1];
  ct_limb rm[CT_MAX_LIMBS];
  ct_limb sm[CT_MAX_LIMBS];
  ct_limb rp[CT_HALF_LIMBS];
  ct_limb rq[CT_HALF_LIMBS];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(x);
    secure_wipe_object(y);
    secure_wipe_object(rm);
    secure_wipe_object(sm);
    secure_wipe_object(rp);
    secure_wipe_object(rq);
  });
  ct_decode(x, n_l + 1, rnd, half);
  ct_decode(y, n_l + 1, rnd + half, half);
  // r^e in the halves, from the same number r as r^-1 mod n below.
  mont_reduce(rp, x, n_l + 1, mp);  // r R mod p
  mont_reduce(rq, x, n_l + 1, mq);
  mont_exp2_public(bl->rep, rp, mp, bl->req, rq, mq, e, e_limbs);
  mont_reduce(rm, x, n_l + 1, mn);  // r R mod n
  mont_reduce(sm, y, n_l + 1, mn);  // s R mod n
  mont_mul(x, rm, sm, mn);
  mont_from(x, x, mn);  // u = r s mod n
  if (mont_inverse_public(y, x, mn) != 0) return false;
  mont_to(y, y, mn);
  mont_mul(bl->rinv, y, sm, mn);  // r^-1 R mod n
  return true;
}

void rsa_blind_halves(ct_limb *cp, ct_limb *cq, const RSA_BLINDING *bl, const MONT_MODULUS *mp,
                      const MONT_MODULUS *mq) noexcept {
  mont_mul(cp, cp, bl->rep, mp);
  mont_mul(cq, cq, bl->req, mq);
}

ct_limb rsa_unblind_check(ct_limb *m, const ct_limb *x, std::uint32_t x_limbs, const ct_limb *cp, const ct_limb *cq,
                          const RSA_BLINDING *bl, const ct_limb *e, std::uint32_t e_limbs, const MONT_MODULUS *mn,
                          const MONT_MODULUS *mp, const MONT_MODULUS *mq) noexcept {
  ct_limb mpe[CT_HALF_LIMBS];
  ct_limb mqe[CT_HALF_LIMBS];
  ct_limb low[CT_MAX_LIMBS] = {};
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(mpe);
    secure_wipe_object(mqe);
    secure_wipe_object(low);
  });
  // x < n: its limbs above n's are zero.
  const std::uint32_t n_l = mn->limbs;
  for (std::uint32_t j = 0; j < n_l && j < x_limbs; ++j) low[j] = x[j];
  mont_mul(m, low, bl->rinv, mn);  // m = x r^-1 mod n, the value given out
  // m^e = c mod p and mod q, so mod n: this checks every step that made m,
  // the blinding's own values included.
  mont_reduce(mpe, m, n_l, mp);  // m R mod p
  mont_reduce(mqe, m, n_l, mq);
  mont_exp2_public(mpe, mpe, mp, mqe, mqe, mq, e, e_limbs);
  return ct_equal(mpe, cp, mp->limbs) & ct_equal(mqe, cq, mq->limbs);
}
