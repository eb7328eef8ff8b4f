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

// The test seams (rsa/rsa_private_ct.h): the planted faults, flipping bit
// 0 of a value on the blinded path, and the path of the last call.
// Release builds plant and note nothing.
#if defined(ORMVALE_TEST_SEAMS)
std::atomic<RSA_CT_FAULT> g_ct_fault{RSA_CT_FAULT_NONE};
std::atomic<RSA_CT_PATH> g_ct_path{RSA_CT_PATH_NONE};

bool fault_is(RSA_CT_FAULT fault) noexcept { return g_ct_fault.load(std::memory_order_relaxed) == fault; }
void plant_pair_faults(RSA_BLINDING *bl) noexcept {
  if (fault_is(RSA_CT_FAULT_BLINDING)) bl->rep[0] ^= 1;
  if (fault_is(RSA_CT_FAULT_UNBLINDING)) bl->rinv[0] ^= 1;
}
void plant_half_fault(ct_limb *bp) noexcept {
  if (fault_is(RSA_CT_FAULT_HALF)) bp[0] ^= 1;
}
void note_path(bool blinded) noexcept {
  g_ct_path.store(blinded ? RSA_CT_PATH_BLINDED : RSA_CT_PATH_FORMULA, std::memory_order_relaxed);
}
#else
inline void plant_pair_faults(RSA_BLINDING * /*bl*/) noexcept {}
inline void plant_half_fault(ct_limb * /*bp*/) noexcept {}
inline void note_path(bool /*blinded*/) noexcept {}
#endif

// The private half of the record in Montgomery-ready form.
struct CRT_KEY {
  MONT_MODULUS p;
  MONT_MODULUS q;
  ct_limb dp[CT_HALF_LIMBS];
  ct_limb dq[CT_HALF_LIMBS];
  ct_limb qinv[CT_HALF_LIMBS];  // qInv R mod p
  std::uint32_t dp_bits;        // exponent bits of the two powers: public
  std::uint32_t dq_bits;
};

// a (limbs) = the low `bytes` bytes of a big-endian field of `len` bytes.
void decode_low(ct_limb *a, std::uint32_t limbs, const std::uint8_t *field, std::uint32_t len,
                std::uint32_t bytes) noexcept {
  ct_decode(a, limbs, field + (len - bytes), bytes);
}

// The number of exponent bits for a CRT exponent field: 32 per digit of the
// prime, or the whole field when the exponent has nonzero bytes above the
// prime's digits.  That one bit is declassified: it is 0 for every real key.
std::uint32_t exponent_bits(const std::uint8_t *field, std::uint32_t prime_digits) noexcept {
  constexpr std::uint32_t FIELD_LEN = RSA_PRIME_LEN;
  std::uint32_t high = 0;
  for (std::uint32_t i = 0; i < FIELD_LEN - 4 * prime_digits; ++i) high |= field[i];
  std::uint32_t longer = ct_mask_nonzero(high);
  CT_DECLASSIFY(&longer, sizeof longer);
  return longer != 0 ? 8 * FIELD_LEN : 32 * prime_digits;
}

// r (p_l + q_l limbs) = mQ + q h, the formula of rsa_private_ct.h, for the
// input's halves cp = c R mod p and cq = c R mod q.
void crt_halves(ct_limb *r, const ct_limb *cp, const ct_limb *cq, const CRT_KEY *key) noexcept {
  const std::uint32_t p_l = key->p.limbs;
  const std::uint32_t q_l = key->q.limbs;
  ct_limb mp[CT_HALF_LIMBS];
  ct_limb mq[CT_MAX_LIMBS];
  ct_limb h[CT_HALF_LIMBS];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(mp);
    secure_wipe_object(mq);
    secure_wipe_object(h);
  });
  if (p_l == q_l) {
    const std::uint32_t bits = key->dp_bits > key->dq_bits ? key->dp_bits : key->dq_bits;
    mont_exp2(mp, cp, key->dp, &key->p, mq, cq, key->dq, &key->q, bits);
  } else {
    mont_exp(mp, cp, key->dp, key->dp_bits, &key->p);
    mont_exp(mq, cq, key->dq, key->dq_bits, &key->q);
  }
  mont_from(mq, mq, &key->q);  // mQ < q, plain
  // mQ mod p in Montgomery form: mQ may exceed p when prime1 < prime2.
  mont_reduce(h, mq, q_l, &key->p);
  mont_subm(h, mp, h, &key->p);        // (mP - mQ) R mod p
  mont_mul(h, h, key->qinv, &key->p);  // (mP - mQ) qInv R mod p
  mont_from(h, h, &key->p);
  for (std::uint32_t j = q_l; j < p_l + q_l; ++j) mq[j] = 0;
  ct_mul(r, key->q.m, q_l, h, p_l);
  ct_add(r, r, mq, p_l + q_l);
}

// The same applied to c (c_limbs limbs).
void crt(ct_limb *r, const ct_limb *c, std::uint32_t c_limbs, const CRT_KEY *key) noexcept {
  ct_limb cp[CT_HALF_LIMBS];
  ct_limb cq[CT_HALF_LIMBS];
  mont_reduce(cp, c, c_limbs, &key->p);  // c R mod p
  mont_reduce(cq, c, c_limbs, &key->q);
  crt_halves(r, cp, cq, key);
  secure_wipe_object(cp);
  secure_wipe_object(cq);
}

// All ones when the record's primes multiply to n and q qInv = 1 mod p
// (so the primes are coprime): then a number mod n is given by its two
// residues, and the blinding and its check can work in the halves.
ct_limb crt_matches(const CRT_KEY *key, const ct_limb *pv, const ct_limb *qv, const ct_limb *n,
                    std::uint32_t n_l) noexcept {
  const std::uint32_t p_l = key->p.limbs;
  const std::uint32_t q_l = key->q.limbs;
  ct_limb pq[CT_MAX_LIMBS] = {};
  ct_limb nn[CT_MAX_LIMBS] = {};
  ct_limb x[CT_HALF_LIMBS];
  ct_mul(pq, pv, p_l, qv, q_l);
  for (std::uint32_t j = 0; j < n_l; ++j) nn[j] = n[j];
  mont_reduce(x, qv, q_l, &key->p);    // q R mod p
  mont_mul(x, x, key->qinv, &key->p);  // q qInv R mod p
  const ct_limb ok = ct_equal(pq, nn, CT_MAX_LIMBS) & ct_equal(x, key->p.one, p_l);
  secure_wipe_object(pq);
  secure_wipe_object(x);
  return ok;
}

// The CRT half of the record in Montgomery-ready form, from the odd primes
// pv (p_l limbs) and qv (q_l limbs); the other fields over their whole width.
void load_crt_key(CRT_KEY *ck, const RSA_PRIVATE_KEY *key, const ct_limb *pv, std::uint32_t p_l, const ct_limb *qv,
                  std::uint32_t q_l, std::uint32_t p_d, std::uint32_t q_d) noexcept {
  ct_limb x[CT_HALF_LIMBS];
  ct_decode(ck->dp, CT_HALF_LIMBS, key->exponent1, RSA_PRIME_LEN);
  ct_decode(ck->dq, CT_HALF_LIMBS, key->exponent2, RSA_PRIME_LEN);
  ck->dp_bits = exponent_bits(key->exponent1, p_d);
  ck->dq_bits = exponent_bits(key->exponent2, q_d);
  mont_setup(&ck->p, pv, p_l);
  mont_setup(&ck->q, qv, q_l);
  ct_decode(x, CT_HALF_LIMBS, key->coefficient, RSA_PRIME_LEN);
  mont_reduce(ck->qinv, x, CT_HALF_LIMBS, &ck->p);  // qInv R mod p, qInv of any size
  secure_wipe_object(x);
}

// The public sizes of one call, from the record's shape (rsa/rsa_key_check.h).
struct CT_SIZES {
  std::uint32_t k;         // the block length in bytes
  std::uint32_t p_digits;  // the primes' 32-bit digits
  std::uint32_t q_digits;
  std::uint32_t n_limbs;  // limbs of n, p and q
  std::uint32_t p_limbs;
  std::uint32_t q_limbs;
  std::uint32_t p_bytes;
  std::uint32_t q_bytes;
};

CT_SIZES sizes_of(const RSA_PRIVATE_SHAPE *shape) noexcept {
  return CT_SIZES{shape->k,
                  (shape->p_bytes + 3) / 4,
                  (shape->q_bytes + 3) / 4,
                  ct_limbs_for_bytes(shape->k),
                  ct_limbs_for_bytes(shape->p_bytes),
                  ct_limbs_for_bytes(shape->q_bytes),
                  shape->p_bytes,
                  shape->q_bytes};
}

// The public numbers of one call: n, its Montgomery set-up, e.
struct CT_PUBLIC {
  ct_limb n[CT_MAX_LIMBS];
  MONT_MODULUS mn;
  ct_limb e[CT_MAX_LIMBS];
  std::uint32_t e_limbs;
  bool e_usable;  // an odd e of at least 3: a blinding by r^e can be undone
};

// The secrets of one call, wiped together on every return.
struct CT_SECRETS {
  CRT_KEY ck;
  RSA_BLINDING bl;
  ct_limb c[CT_MAX_LIMBS];    // the input
  ct_limb res[CT_MAX_LIMBS];  // the result
  ct_limb pv[CT_HALF_LIMBS];  // the primes
  ct_limb qv[CT_HALF_LIMBS];
  std::uint8_t rnd[rsa_blinding_random_len(CT_MAX_LIMBS)];
};

// Decodes n and the input c; whether c < n.  The input's value is secret,
// the verdict public.
bool input_below_modulus(CT_SECRETS *w, CT_PUBLIC *pub, const std::uint8_t *in, std::uint32_t in_len,
                         const RSA_PRIVATE_KEY *key, const CT_SIZES &s) noexcept {
  ct_decode(pub->n, s.n_limbs, key->modulus + (RSA_MODULUS_LEN - s.k), s.k);
  ct_decode(w->c, s.n_limbs, in, in_len);
  ct_limb fits = ct_less(w->c, pub->n, s.n_limbs);
  CT_DECLASSIFY(&fits, sizeof fits);
  return fits != 0;
}

// Decodes the primes; whether both are odd and above 1, as Montgomery
// arithmetic needs (every RSA prime is).  The verdict is public.
bool primes_usable(CT_SECRETS *w, const RSA_PRIVATE_KEY *key, const CT_SIZES &s) noexcept {
  decode_low(w->pv, s.p_limbs, key->prime1, RSA_PRIME_LEN, s.p_bytes);
  decode_low(w->qv, s.q_limbs, key->prime2, RSA_PRIME_LEN, s.q_bytes);
  const ct_limb unit[CT_HALF_LIMBS] = {1};
  ct_limb usable = static_cast<ct_limb>(ct_mask_nonzero(static_cast<ct_limb>(w->pv[0] & w->qv[0] & 1)) &
                                        ~ct_equal(w->pv, unit, s.p_limbs) & ~ct_equal(w->qv, unit, s.q_limbs));
  CT_DECLASSIFY(&usable, sizeof usable);
  return usable != 0;
}

// n's Montgomery set-up (n is public: R^2 mod n by a division) and the
// public exponent over the whole field.
void load_public(CT_PUBLIC *pub, const RSA_PRIVATE_KEY *key, const CT_SIZES &s) noexcept {
  mont_setup_public(&pub->mn, pub->n, s.n_limbs);
  const std::uint32_t e_bytes = ct_byte_length(key->publicExponent, RSA_MODULUS_LEN);
  pub->e_limbs = ct_limbs_for_bytes(e_bytes);
  ct_decode(pub->e, CT_MAX_LIMBS, key->publicExponent, RSA_MODULUS_LEN);
  pub->e_usable = (pub->e[0] & 1) != 0 && (pub->e_limbs > 1 || pub->e[0] >= 3);
}

// The blinded formula into w->res (over n's limbs), checked against the
// public data.  False, with w->res not the result, when no blinding can be
// undone, when the primes do not make up n (the halves would not stand for
// a number mod n), when r s is not invertible, or when the check fails.
// Whether the primes make up n depends on the record alone, not on the
// input: like the checks before it, it only selects a path.
bool blinded_private(CT_SECRETS *w, const CT_PUBLIC *pub, const CT_SIZES &s) noexcept {
  ct_limb halves_ok = crt_matches(&w->ck, w->pv, w->qv, pub->n, s.n_limbs);
  CT_DECLASSIFY(&halves_ok, sizeof halves_ok);
  if (!pub->e_usable || halves_ok == 0 || (s.n_limbs == 1 && pub->n[0] == 1)) return false;
  if (!rsa_blinding_make(&w->bl, w->rnd, pub->e, pub->e_limbs, &pub->mn, &w->ck.p, &w->ck.q)) return false;
  plant_pair_faults(&w->bl);

  ct_limb y[CT_MAX_LIMBS];
  ct_limb cp[CT_HALF_LIMBS];
  ct_limb cq[CT_HALF_LIMBS];
  ct_limb bp[CT_HALF_LIMBS];
  ct_limb bq[CT_HALF_LIMBS];
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(y);
    secure_wipe_object(cp);
    secure_wipe_object(cq);
    secure_wipe_object(bp);
    secure_wipe_object(bq);
  });
  mont_reduce(cp, w->c, s.n_limbs, &w->ck.p);  // c R mod p
  mont_reduce(cq, w->c, s.n_limbs, &w->ck.q);
  for (std::uint32_t j = 0; j < CT_HALF_LIMBS; ++j) {
    bp[j] = cp[j];
    bq[j] = cq[j];
  }
  rsa_blind_halves(bp, bq, &w->bl, &w->ck.p, &w->ck.q);
  plant_half_fault(bp);
  crt_halves(y, bp, bq, &w->ck);
  ct_limb ok = rsa_unblind_check(w->res, y, s.p_limbs + s.q_limbs, cp, cq, &w->bl, pub->e, pub->e_limbs, &pub->mn,
                                 &w->ck.p, &w->ck.q);
  CT_DECLASSIFY(&ok, sizeof ok);
  return ok != 0;
}

}  // namespace

RSA_CT_STATUS rsa_private_ct_checked(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                     std::uint32_t in_len, const RSA_PRIVATE_KEY *key,
                                     const RSA_PRIVATE_SHAPE *shape) noexcept {
  // The modulus, the public exponent and the primes' byte lengths are
  // public (rsa/rsa_key_check.h).
  const CT_SIZES s = sizes_of(shape);
  CT_PUBLIC pub;
  CT_SECRETS w;
  auto wipe = on_scope_exit([&] { secure_wipe_object(w); });

  if (!input_below_modulus(&w, &pub, in, in_len, key, s)) return RSA_CT_ERR_DATA;
  if (!primes_usable(&w, key, s)) return RSA_CT_ERR_PRIMES;
  load_crt_key(&w.ck, key, w.pv, s.p_limbs, w.qv, s.q_limbs, s.p_digits, s.q_digits);
  load_public(&pub, key, s);
  if (os_random_bytes(w.rnd, rsa_blinding_random_len(s.n_limbs)) != RANDOM_OK) return RSA_CT_ERR_NOT_SEEDED;

  // The blinded formula, checked; the unblinded one, in constant time too,
  // whenever the blinded result is not given out.
  const bool blinded = blinded_private(&w, &pub, s);
  if (!blinded) crt(w.res, w.c, s.n_limbs, &w.ck);
  note_path(blinded);
  ct_encode(out, s.k, w.res, blinded ? s.n_limbs : s.p_limbs + s.q_limbs);
  *out_len = s.k;
  return RSA_CT_OK;
}

RSA_CT_STATUS rsa_private_ct(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len,
                             const RSA_PRIVATE_KEY *key) noexcept {
  RSA_PRIVATE_SHAPE shape;
  if (rsa_private_shape(key, &shape) != RSA_OK) return RSA_CT_ERR_DATA;
  if (in_len > shape.k) return RSA_CT_ERR_DATA;  // at most k bytes (public)
  return rsa_private_ct_checked(out, out_len, in, in_len, key, &shape);
}

#if defined(ORMVALE_TEST_SEAMS)
RSA_CT_FAULT rsa_private_ct_set_fault(RSA_CT_FAULT fault) noexcept { return g_ct_fault.exchange(fault); }
RSA_CT_PATH rsa_private_ct_last_path() noexcept { return g_ct_path.load(std::memory_order_relaxed); }
#endif
