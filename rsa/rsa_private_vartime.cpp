// SPDX-License-Identifier: Apache-2.0
// The variable-time private-key operation (rsa/rsa_private_vartime.h).

// The variable-time family's caller (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include "rsa/rsa_private_vartime.h"

#include "common/scope_guard.h"
#include "rsa/mp.h"
#include "rsa/rsa_status.h"

namespace {
constexpr std::uint32_t kPrimeDigits = RSA_PRIME_LEN / 4;  // 32
static_assert(RSA_MODULUS_LEN % 4 == 0 && RSA_PRIME_LEN % 4 == 0);
static_assert(RSA_MODULUS_LEN / 4 < MP_MAX_DIGITS && 2 * kPrimeDigits < MP_MAX_DIGITS);

// The half-size power of the CRT: out = base^exp mod m over mDigits digits.
void crt_power(mp_digit *out, const mp_digit *base, const mp_digit *exp, const mp_digit *m,
               std::uint32_t mDigits) noexcept {
  mp_mod_exp(out, base, exp, kPrimeDigits, m, mDigits);
}
}  // namespace

RSA_STATUS rsa_private_vartime(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len,
                               const RSA_PRIVATE_KEY *key, const RSA_PRIVATE_SHAPE *shape) noexcept {
  const std::uint32_t k = shape->k;
  // Every working number lives here, zero to start with, so that digits
  // above a count in use are 0, and all are wiped together on every return.
  struct {
    mp_digit c[MP_MAX_DIGITS], n[MP_MAX_DIGITS];
    mp_digit p[MP_MAX_DIGITS], q[MP_MAX_DIGITS];
    mp_digit dP[MP_MAX_DIGITS], dQ[MP_MAX_DIGITS], qInv[MP_MAX_DIGITS];
    mp_digit cP[MP_MAX_DIGITS], cQ[MP_MAX_DIGITS];
    mp_digit mP[MP_MAX_DIGITS], mQ[MP_MAX_DIGITS];
    mp_digit t[MP_MAX_DIGITS], u[MP_MAX_DIGITS];
  } w = {};
  auto wipe = on_scope_exit([&] { mem_fill(&w, 0, sizeof w); });

  mp_decode(w.c, MP_MAX_DIGITS, in, in_len);
  mp_decode(w.n, MP_MAX_DIGITS, key->modulus, RSA_MODULUS_LEN);
  mp_decode(w.p, MP_MAX_DIGITS, key->prime1, RSA_PRIME_LEN);
  mp_decode(w.q, MP_MAX_DIGITS, key->prime2, RSA_PRIME_LEN);
  mp_decode(w.dP, MP_MAX_DIGITS, key->exponent1, RSA_PRIME_LEN);
  mp_decode(w.dQ, MP_MAX_DIGITS, key->exponent2, RSA_PRIME_LEN);
  mp_decode(w.qInv, MP_MAX_DIGITS, key->coefficient, RSA_PRIME_LEN);
  const std::uint32_t nD = mp_digit_count(w.n, MP_MAX_DIGITS);
  const std::uint32_t pD = mp_digit_count(w.p, kPrimeDigits);
  const std::uint32_t qD = mp_digit_count(w.q, kPrimeDigits);
  const std::uint32_t cD = mp_digit_count(w.c, MP_MAX_DIGITS);

  if (mp_cmp(w.c, w.n, nD) >= 0) return RSA_ERR_DATA;

  // RFC 8017, 5.1.2, step 2.b (Garner's recombination), each prime over its
  // own digit count so that either may be the larger:
  //   mP = (c mod p)^dP mod p, mQ = (c mod q)^dQ mod q,
  //   h = (mP - mQ) qInv mod p, m = mQ + q h.
  mp_mod(w.cP, w.c, cD, w.p, pD);
  mp_mod(w.cQ, w.c, cD, w.q, qD);
  crt_power(w.mP, w.cP, w.dP, w.p, pD);
  crt_power(w.mQ, w.cQ, w.dQ, w.q, qD);

  // h = (mP - mQ) mod p with a full reduction: mQ < q may exceed p when p
  // is the smaller prime.  u = mQ mod p < p; mP < p (a power reduced modulo
  // p; only the degenerate p = 1 leaves the unreduced 1, and the product
  // below reduces it).
  mp_mod(w.u, w.mQ, qD, w.p, pD);
  if (mp_cmp(w.mP, w.u, pD) >= 0) {
    mp_sub(w.t, w.mP, w.u, pD);
  } else {
    mp_sub(w.t, w.u, w.mP, pD);
    mp_sub(w.t, w.p, w.t, pD);
  }
  // qInv is reduced modulo p first so that it is read whole over pD digits.
  mp_mod(w.u, w.qInv, kPrimeDigits, w.p, pD);
  mp_mod_mul(w.t, w.t, w.u, w.p, pD);

  // m = h q + mQ < (p - 1) q + q = n.  Both factors over the larger count
  // (digits above pD of h and above qD of q are 0); the product's 2 max(pD,
  // qD) <= 64 digits cover the nD <= pD + qD digits of the sum.
  const std::uint32_t hD = pD > qD ? pD : qD;
  mp_mul(w.t, w.t, w.q, hD);
  mp_add(w.t, w.t, w.mQ, nD);

  mp_encode(out, k, w.t, nD);
  *out_len = k;
  return RSA_OK;
}
