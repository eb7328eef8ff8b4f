#include "rsa/rsa_private_ct.h"

#include "common/scope_guard.h"
#include "common/wipe.h"
#include "random/os_random.h"
#include "rsa/ct.h"
#include "rsa/mp.h"
#include "rsa/mp_mont.h"

namespace {

// The private half of the record in Montgomery-ready form.
struct CRT_KEY {
  MONT_MODULUS p;
  MONT_MODULUS q;
  ct_limb dp[CT_HALF_LIMBS];
  ct_limb dq[CT_HALF_LIMBS];
  ct_limb qinv[CT_HALF_LIMBS];  // qInv R mod p
  std::uint32_t dpBits;  // exponent bits of the two powers: public
  std::uint32_t dqBits;
};

// a (limbs) = the low `bytes` bytes of a big-endian field of `len` bytes.
void decode_low(ct_limb *a, std::uint32_t limbs, const std::uint8_t *field, std::uint32_t len,
                std::uint32_t bytes) noexcept {
  ct_decode(a, limbs, field + (len - bytes), bytes);
}

// The number of exponent bits for a CRT exponent field: 32 per digit of the
// prime, or the whole field when the exponent has nonzero bytes above the
// prime's digits.  That one bit is declassified: it is 0 for every real key.
std::uint32_t exponent_bits(const std::uint8_t *field, std::uint32_t primeDigits) noexcept {
  std::uint32_t high = 0;
  for (std::uint32_t i = 0; i < RSA_PRIME_LEN - 4 * primeDigits; ++i) high |= field[i];
  std::uint32_t longer = ct_mask_nonzero(high);
  ct_declassify(&longer, sizeof longer);
  return longer != 0 ? 8 * RSA_PRIME_LEN : 32 * primeDigits;
}

// r (pL + qL limbs) = mQ + q h, the formula of rsa_private_ct.h applied to
// c (cLimbs limbs).
void crt(ct_limb *r, const ct_limb *c, std::uint32_t cLimbs, const CRT_KEY *key) noexcept {
  const std::uint32_t pL = key->p.limbs;
  const std::uint32_t qL = key->q.limbs;
  ct_limb cp[CT_HALF_LIMBS];
  ct_limb cq[CT_HALF_LIMBS];
  ct_limb mp[CT_HALF_LIMBS];
  ct_limb mq[CT_MAX_LIMBS];
  ct_limb h[CT_HALF_LIMBS];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(cp);
    secure_wipe_object(cq);
    secure_wipe_object(mp);
    secure_wipe_object(mq);
    secure_wipe_object(h);
  });
  mont_reduce(cp, c, cLimbs, &key->p);  // c R mod p
  mont_reduce(cq, c, cLimbs, &key->q);
  if (pL == qL) {
    const std::uint32_t bits = key->dpBits > key->dqBits ? key->dpBits : key->dqBits;
    mont_exp2(mp, cp, key->dp, &key->p, mq, cq, key->dq, &key->q, bits);
  } else {
    mont_exp(mp, cp, key->dp, key->dpBits, &key->p);
    mont_exp(mq, cq, key->dq, key->dqBits, &key->q);
  }
  mont_from(mq, mq, &key->q);  // mQ < q, plain
  // mQ mod p in Montgomery form: mQ may exceed p when prime1 < prime2.
  mont_reduce(h, mq, qL, &key->p);
  mont_subm(h, mp, h, &key->p);      // (mP - mQ) R mod p
  mont_mul(h, h, key->qinv, &key->p);  // (mP - mQ) qInv R mod p
  mont_from(h, h, &key->p);
  for (std::uint32_t j = qL; j < pL + qL; ++j) mq[j] = 0;
  ct_mul(r, key->q.m, qL, h, pL);
  ct_add(r, r, mq, pL + qL);
}

// R^2 mod n for the public modulus n (k bytes), by the variable-time
// division of rsa/mp.h: a few microseconds instead of the constant-time
// doublings and squarings that a secret prime needs.
void public_rr(MONT_MODULUS *mn, const std::uint8_t *n, std::uint32_t k) noexcept {
  constexpr std::uint32_t kWide = 2 * MP_MAX_DIGITS;  // 130 digits: R^2 < 2^4096 takes 129
  const std::uint32_t digitsR = mn->limbs * (CT_LIMB_BITS / 32);
  mp_digit r2[kWide] = {};
  mp_digit nd[MP_MAX_DIGITS] = {};
  mp_digit rem[MP_MAX_DIGITS] = {};
  r2[2 * digitsR] = 1;
  mp_decode(nd, MP_MAX_DIGITS, n, k);
  const std::uint32_t nD = mp_digit_count(nd, MP_MAX_DIGITS);
  mp_mod(rem, r2, 2 * digitsR + 1, nd, nD);
  std::uint8_t bytes[4 * MP_MAX_DIGITS];
  mp_encode(bytes, 4 * nD, rem, nD);
  ct_decode(mn->rr, mn->limbs, bytes, 4 * nD);
}

}  // namespace

std::int32_t rsa_private_ct(std::uint8_t *out, std::uint32_t *outLen, const std::uint8_t *in,
                            std::uint32_t inLen, const RSA_PRIVATE_KEY *key) noexcept {
  // The modulus and the public exponent are public.
  const std::uint32_t k = ct_byte_length(key->modulus, RSA_MODULUS_LEN);
  if (k == 0 || (key->modulus[RSA_MODULUS_LEN - 1] & 1) == 0) return RSA_CT_ERR_DATA;
  // The lengths of the primes are public by convention (they follow from
  // the modulus's length for every real key).
  std::uint32_t pBytes = ct_byte_length(key->prime1, RSA_PRIME_LEN);
  std::uint32_t qBytes = ct_byte_length(key->prime2, RSA_PRIME_LEN);
  ct_declassify(&pBytes, sizeof pBytes);
  ct_declassify(&qBytes, sizeof qBytes);
  if (pBytes == 0 || qBytes == 0) return RSA_CT_ERR_DATA;
  const std::uint32_t pD = (pBytes + 3) / 4;
  const std::uint32_t qD = (qBytes + 3) / 4;
  if ((k + 3) / 4 > pD + qD) return RSA_CT_ERR_DATA;

  const std::uint32_t nL = ct_limbs_for_bytes(k);
  const std::uint32_t pL = ct_limbs_for_bytes(pBytes);
  const std::uint32_t qL = ct_limbs_for_bytes(qBytes);

  CRT_KEY ck;
  MONT_MODULUS mn;
  ct_limb n[CT_MAX_LIMBS];
  ct_limb c[CT_MAX_LIMBS];
  ct_limb e[CT_MAX_LIMBS];
  ct_limb res[CT_MAX_LIMBS];
  ct_limb x[CT_MAX_LIMBS + 1];
  ct_limb y[CT_MAX_LIMBS + 1];
  ct_limb rm[CT_MAX_LIMBS];
  ct_limb sm[CT_MAX_LIMBS];
  std::uint8_t rnd[2 * (CT_MAX_LIMBS + 1) * CT_LIMB_BYTES];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(ck);
    secure_wipe_object(c);
    secure_wipe_object(res);
    secure_wipe_object(x);
    secure_wipe_object(y);
    secure_wipe_object(rm);
    secure_wipe_object(sm);
    secure_wipe_object(rnd);
  });

  // At most k bytes (public), and c < n.
  if (inLen > k) return RSA_CT_ERR_DATA;
  ct_decode(n, nL, key->modulus + (RSA_MODULUS_LEN - k), k);
  ct_decode(c, nL, in, inLen);
  ct_limb fits = ct_less(c, n, nL);
  ct_declassify(&fits, sizeof fits);
  if (fits == 0) return RSA_CT_ERR_DATA;

  // Montgomery arithmetic needs odd moduli; an RSA prime is odd and above 1.
  ct_limb pv[CT_HALF_LIMBS];
  ct_limb qv[CT_HALF_LIMBS];
  auto wipePrimes = on_scope_exit([&] {
    secure_wipe_object(pv);
    secure_wipe_object(qv);
  });
  decode_low(pv, pL, key->prime1, RSA_PRIME_LEN, pBytes);
  decode_low(qv, qL, key->prime2, RSA_PRIME_LEN, qBytes);
  ct_limb unit[CT_HALF_LIMBS] = {1};
  ct_limb usable = static_cast<ct_limb>(ct_mask_nonzero(static_cast<ct_limb>(pv[0] & qv[0] & 1)) &
                                        ~ct_equal(pv, unit, pL) & ~ct_equal(qv, unit, qL));
  ct_declassify(&usable, sizeof usable);
  if (usable == 0) return RSA_CT_ERR_PRIMES;

  // The exponents and the coefficient over their whole fields.
  ct_decode(ck.dp, CT_HALF_LIMBS, key->exponent1, RSA_PRIME_LEN);
  ct_decode(ck.dq, CT_HALF_LIMBS, key->exponent2, RSA_PRIME_LEN);
  ck.dpBits = exponent_bits(key->exponent1, pD);
  ck.dqBits = exponent_bits(key->exponent2, qD);
  mont_setup(&ck.p, pv, pL);
  mont_setup(&ck.q, qv, qL);
  mont_setup(&mn, n, nL, false);
  public_rr(&mn, key->modulus + (RSA_MODULUS_LEN - k), k);
  ct_decode(x, CT_HALF_LIMBS, key->coefficient, RSA_PRIME_LEN);
  mont_reduce(ck.qinv, x, CT_HALF_LIMBS, &ck.p);  // qInv R mod p, qInv of any size

  const std::uint32_t eBytes = ct_byte_length(key->publicExponent, RSA_MODULUS_LEN);
  const std::uint32_t eL = ct_limbs_for_bytes(eBytes);
  ct_decode(e, CT_MAX_LIMBS, key->publicExponent, RSA_MODULUS_LEN);
  const bool eUsable = (e[0] & 1) != 0 && (eL > 1 || e[0] >= 3);

  // Two random numbers one limb longer than n, so that r mod n and s mod n
  // are uniform to within 2^-W.
  const std::uint32_t rndLen = (nL + 1) * CT_LIMB_BYTES;
  if (os_random_bytes(rnd, 2 * rndLen) != 0) return RANDOM_ERR_NOT_SEEDED;

  bool done = false;
  if (eUsable && !(nL == 1 && n[0] == 1)) {
    // r^-1 without an inversion that could leak r: u = r s mod n is
    // uniformly random and independent of r (s is random and never leaves
    // this function), so inverting u with the variable-time algorithm
    // reveals nothing about r; then r^-1 = u^-1 s.
    ct_decode(x, nL + 1, rnd, rndLen);
    ct_decode(y, nL + 1, rnd + rndLen, rndLen);
    mont_reduce(rm, x, nL + 1, &mn);  // r R mod n
    mont_reduce(sm, y, nL + 1, &mn);  // s R mod n
    mont_mul(x, rm, sm, &mn);
    mont_from(x, x, &mn);  // u = r s mod n
    if (mont_inverse_public(y, x, &mn) == 0) {
      mont_to(y, y, &mn);
      mont_mul(sm, y, sm, &mn);  // r^-1 R mod n
      mont_exp_public(x, rm, e, eL, &mn);  // r^e R
      mont_to(y, c, &mn);
      mont_mul(y, y, x, &mn);
      mont_from(y, y, &mn);  // c r^e mod n
      crt(res, y, nL, &ck);
      // The formula's value taken mod 2^(8k) < R, times r^-1.
      ct_limb trunc[CT_MAX_LIMBS];
      ct_encode(rnd, k, res, pL + qL);
      ct_decode(trunc, nL, rnd, k);
      mont_mul(res, trunc, sm, &mn);  // m = m' r^-1 mod n
      secure_wipe_object(trunc);
      mont_to(x, res, &mn);
      mont_exp_public(x, x, e, eL, &mn);
      mont_from(x, x, &mn);
      ct_limb ok = ct_equal(x, c, nL);
      ct_declassify(&ok, sizeof ok);
      done = ok != 0;
    }
  }
  if (!done) crt(res, c, nL, &ck);
  ct_encode(out, k, res, done ? nL : pL + qL);
  *outLen = k;
  return 0;
}
