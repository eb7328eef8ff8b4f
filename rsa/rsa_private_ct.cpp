// SPDX-License-Identifier: Apache-2.0
// The blinded constant-time private-key operation (rsa/rsa_private_ct.h).
#include "rsa/rsa_private_ct.h"

#include <atomic>

#include "common/scope_guard.h"
#include "common/wipe.h"
#include "random/os_random.h"
#include "rsa/ct.h"
#include "rsa/mp_mont.h"
#include "rsa/rsa_blinding.h"
#include "rsa/rsa_status.h"

namespace {

#if defined(ORMVALE_TEST_SEAMS)
std::atomic<std::int32_t> g_ct_fault{RSA_CT_FAULT_NONE};
std::atomic<std::int32_t> g_ct_path{RSA_CT_PATH_NONE};
#endif

// Test builds: flips bit 0 of x when `fault` is the one set.
inline void inject_fault(std::int32_t fault, ct_limb *x) noexcept {
#if defined(ORMVALE_TEST_SEAMS)
  if (g_ct_fault.load(std::memory_order_relaxed) == fault) x[0] ^= 1;
#else
  (void)fault, (void)x;
#endif
}

// Test builds: which result the last call gave out.
inline void note_path(bool blinded) noexcept {
#if defined(ORMVALE_TEST_SEAMS)
  g_ct_path.store(blinded ? RSA_CT_PATH_BLINDED : RSA_CT_PATH_FORMULA, std::memory_order_relaxed);
#else
  (void)blinded;
#endif
}

// The private half of the record in Montgomery-ready form.
struct CRT_KEY {
  MONT_MODULUS p;
  MONT_MODULUS q;
  ct_limb dp[CT_HALF_LIMBS];
  ct_limb dq[CT_HALF_LIMBS];
  ct_limb qinv[CT_HALF_LIMBS];  // qInv R mod p
  std::uint32_t dpBits;         // exponent bits of the two powers: public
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
  constexpr std::uint32_t kFieldLen = RSA_PRIME_LEN;
  std::uint32_t high = 0;
  for (std::uint32_t i = 0; i < kFieldLen - 4 * primeDigits; ++i) high |= field[i];
  std::uint32_t longer = ct_mask_nonzero(high);
  ct_declassify(&longer, sizeof longer);
  return longer != 0 ? 8 * kFieldLen : 32 * primeDigits;
}

// r (pL + qL limbs) = mQ + q h, the formula of rsa_private_ct.h, for the
// input's halves cp = c R mod p and cq = c R mod q.
void crt_halves(ct_limb *r, const ct_limb *cp, const ct_limb *cq, const CRT_KEY *key) noexcept {
  const std::uint32_t pL = key->p.limbs;
  const std::uint32_t qL = key->q.limbs;
  ct_limb mp[CT_HALF_LIMBS];
  ct_limb mq[CT_MAX_LIMBS];
  ct_limb h[CT_HALF_LIMBS];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(mp);
    secure_wipe_object(mq);
    secure_wipe_object(h);
  });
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
  mont_subm(h, mp, h, &key->p);        // (mP - mQ) R mod p
  mont_mul(h, h, key->qinv, &key->p);  // (mP - mQ) qInv R mod p
  mont_from(h, h, &key->p);
  for (std::uint32_t j = qL; j < pL + qL; ++j) mq[j] = 0;
  ct_mul(r, key->q.m, qL, h, pL);
  ct_add(r, r, mq, pL + qL);
}

// The same applied to c (cLimbs limbs).
void crt(ct_limb *r, const ct_limb *c, std::uint32_t cLimbs, const CRT_KEY *key) noexcept {
  ct_limb cp[CT_HALF_LIMBS];
  ct_limb cq[CT_HALF_LIMBS];
  mont_reduce(cp, c, cLimbs, &key->p);  // c R mod p
  mont_reduce(cq, c, cLimbs, &key->q);
  crt_halves(r, cp, cq, key);
  secure_wipe_object(cp);
  secure_wipe_object(cq);
}

// All ones when the record's primes multiply to n and q qInv = 1 mod p
// (so the primes are coprime): then a number mod n is given by its two
// residues, and the blinding and its check can work in the halves.
ct_limb crt_matches(const CRT_KEY *key, const ct_limb *pv, const ct_limb *qv, const ct_limb *n,
                    std::uint32_t nL) noexcept {
  const std::uint32_t pL = key->p.limbs;
  const std::uint32_t qL = key->q.limbs;
  ct_limb pq[CT_MAX_LIMBS] = {};
  ct_limb nn[CT_MAX_LIMBS] = {};
  ct_limb x[CT_HALF_LIMBS];
  ct_mul(pq, pv, pL, qv, qL);
  for (std::uint32_t j = 0; j < nL; ++j) nn[j] = n[j];
  mont_reduce(x, qv, qL, &key->p);     // q R mod p
  mont_mul(x, x, key->qinv, &key->p);  // q qInv R mod p
  const ct_limb ok = ct_equal(pq, nn, CT_MAX_LIMBS) & ct_equal(x, key->p.one, pL);
  secure_wipe_object(pq);
  secure_wipe_object(x);
  return ok;
}

// The CRT half of the record in Montgomery-ready form, from the odd primes
// pv (pL limbs) and qv (qL limbs); the other fields over their whole width.
void load_crt_key(CRT_KEY *ck, const RSA_PRIVATE_KEY *key, const ct_limb *pv, std::uint32_t pL, const ct_limb *qv,
                  std::uint32_t qL, std::uint32_t pD, std::uint32_t qD) noexcept {
  ct_limb x[CT_HALF_LIMBS];
  ct_decode(ck->dp, CT_HALF_LIMBS, key->exponent1, RSA_PRIME_LEN);
  ct_decode(ck->dq, CT_HALF_LIMBS, key->exponent2, RSA_PRIME_LEN);
  ck->dpBits = exponent_bits(key->exponent1, pD);
  ck->dqBits = exponent_bits(key->exponent2, qD);
  mont_setup(&ck->p, pv, pL);
  mont_setup(&ck->q, qv, qL);
  ct_decode(x, CT_HALF_LIMBS, key->coefficient, RSA_PRIME_LEN);
  mont_reduce(ck->qinv, x, CT_HALF_LIMBS, &ck->p);  // qInv R mod p, qInv of any size
  secure_wipe_object(x);
}

}  // namespace

std::int32_t rsa_private_ct_checked(std::uint8_t *out, std::uint32_t *outLen, const std::uint8_t *in,
                                    std::uint32_t inLen, const RSA_PRIVATE_KEY *key,
                                    const RSA_PRIVATE_SHAPE *shape) noexcept {
  // The modulus, the public exponent and the primes' byte lengths are
  // public (rsa/rsa_key_check.h).
  const std::uint32_t k = shape->k;
  const std::uint32_t pBytes = shape->pBytes;
  const std::uint32_t qBytes = shape->qBytes;
  const std::uint32_t pD = (pBytes + 3) / 4;
  const std::uint32_t qD = (qBytes + 3) / 4;
  const std::uint32_t nL = ct_limbs_for_bytes(k);
  const std::uint32_t pL = ct_limbs_for_bytes(pBytes);
  const std::uint32_t qL = ct_limbs_for_bytes(qBytes);

  CRT_KEY ck;
  MONT_MODULUS mn;
  RSA_BLINDING bl;
  ct_limb n[CT_MAX_LIMBS];
  ct_limb c[CT_MAX_LIMBS];
  ct_limb e[CT_MAX_LIMBS];
  ct_limb res[CT_MAX_LIMBS];
  ct_limb y[CT_MAX_LIMBS];
  ct_limb pv[CT_HALF_LIMBS];
  ct_limb qv[CT_HALF_LIMBS];
  ct_limb cp[CT_HALF_LIMBS];
  ct_limb cq[CT_HALF_LIMBS];
  ct_limb bp[CT_HALF_LIMBS];
  ct_limb bq[CT_HALF_LIMBS];
  std::uint8_t rnd[rsa_blinding_random_len(CT_MAX_LIMBS)];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(ck);
    secure_wipe_object(bl);
    secure_wipe_object(c);
    secure_wipe_object(res);
    secure_wipe_object(y);
    secure_wipe_object(pv);
    secure_wipe_object(qv);
    secure_wipe_object(cp);
    secure_wipe_object(cq);
    secure_wipe_object(bp);
    secure_wipe_object(bq);
    secure_wipe_object(rnd);
  });

  // c < n: the input's value is secret, the verdict public.
  ct_decode(n, nL, key->modulus + (RSA_MODULUS_LEN - k), k);
  ct_decode(c, nL, in, inLen);
  ct_limb fits = ct_less(c, n, nL);
  ct_declassify(&fits, sizeof fits);
  if (fits == 0) return RSA_ERR_DATA;

  // Montgomery arithmetic needs odd moduli; an RSA prime is odd and above 1.
  decode_low(pv, pL, key->prime1, RSA_PRIME_LEN, pBytes);
  decode_low(qv, qL, key->prime2, RSA_PRIME_LEN, qBytes);
  ct_limb unit[CT_HALF_LIMBS] = {1};
  ct_limb usable = static_cast<ct_limb>(ct_mask_nonzero(static_cast<ct_limb>(pv[0] & qv[0] & 1)) &
                                        ~ct_equal(pv, unit, pL) & ~ct_equal(qv, unit, qL));
  ct_declassify(&usable, sizeof usable);
  if (usable == 0) return RSA_CT_ERR_PRIMES;

  load_crt_key(&ck, key, pv, pL, qv, qL, pD, qD);
  mont_setup_public(&mn, n, nL);  // n is public: R^2 mod n by a division

  const std::uint32_t eBytes = ct_byte_length(key->publicExponent, RSA_MODULUS_LEN);
  const std::uint32_t eL = ct_limbs_for_bytes(eBytes);
  ct_decode(e, CT_MAX_LIMBS, key->publicExponent, RSA_MODULUS_LEN);
  const bool eUsable = (e[0] & 1) != 0 && (eL > 1 || e[0] >= 3);

  if (os_random_bytes(rnd, rsa_blinding_random_len(nL)) != 0) return RANDOM_ERR_NOT_SEEDED;

  // The blinded formula, checked against the public data; the unblinded one
  // when no blinding can be undone, when the primes do not make up n (the
  // halves would not stand for a number mod n), or when the check fails.
  // Whether the primes make up n depends on the record alone, not on the
  // input: like the checks above, it only selects a path.
  ct_limb halvesOk = crt_matches(&ck, pv, qv, n, nL);
  ct_declassify(&halvesOk, sizeof halvesOk);
  bool done = false;
  if (eUsable && halvesOk != 0 && !(nL == 1 && n[0] == 1) && rsa_blinding_make(&bl, rnd, e, eL, &mn, &ck.p, &ck.q)) {
    inject_fault(RSA_CT_FAULT_BLINDING, bl.rep);
    inject_fault(RSA_CT_FAULT_UNBLINDING, bl.rinv);
    mont_reduce(cp, c, nL, &ck.p);  // c R mod p
    mont_reduce(cq, c, nL, &ck.q);
    for (std::uint32_t j = 0; j < CT_HALF_LIMBS; ++j) {
      bp[j] = cp[j];
      bq[j] = cq[j];
    }
    rsa_blind_halves(bp, bq, &bl, &ck.p, &ck.q);
    inject_fault(RSA_CT_FAULT_HALF, bp);
    crt_halves(y, bp, bq, &ck);
    ct_limb ok = rsa_unblind_check(res, y, pL + qL, cp, cq, &bl, e, eL, &mn, &ck.p, &ck.q);
    ct_declassify(&ok, sizeof ok);
    done = ok != 0;
  }
  if (!done) crt(res, c, nL, &ck);
  note_path(done);
  ct_encode(out, k, res, done ? nL : pL + qL);
  *outLen = k;
  return 0;
}

std::int32_t rsa_private_ct(std::uint8_t *out, std::uint32_t *outLen, const std::uint8_t *in, std::uint32_t inLen,
                            const RSA_PRIVATE_KEY *key) noexcept {
  RSA_PRIVATE_SHAPE shape;
  if (rsa_private_shape(key, &shape) != 0) return RSA_ERR_DATA;
  if (inLen > shape.k) return RSA_ERR_DATA;  // at most k bytes (public)
  return rsa_private_ct_checked(out, outLen, in, inLen, key, &shape);
}

#if defined(ORMVALE_TEST_SEAMS)
std::int32_t rsa_private_ct_set_fault(std::int32_t fault) noexcept { return g_ct_fault.exchange(fault); }
std::int32_t rsa_private_ct_last_path() noexcept { return g_ct_path.load(std::memory_order_relaxed); }
#endif
