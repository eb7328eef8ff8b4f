// SPDX-License-Identifier: Apache-2.0
// The variable-time private-key operation (rsa/rsa_private_vartime.h).

// The variable-time family's caller (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include "rsa/rsa_private_vartime.h"

#include "common/scope_guard.h"
#include "rsa/mp.h"
#include "rsa/rsa_status.h"

namespace {
constexpr std::uint32_t PRIME_DIGITS = RSA_PRIME_LEN / 4;  // 32
static_assert(RSA_MODULUS_LEN % 4 == 0 && RSA_PRIME_LEN % 4 == 0);
static_assert(RSA_MODULUS_LEN / 4 < MP_MAX_DIGITS && 2 * PRIME_DIGITS < MP_MAX_DIGITS);

// The half-size power of the CRT: out = base^exp mod m over m_digits digits.
void crt_power(mp_digit *out, const mp_digit *base, const mp_digit *exp, const mp_digit *m,
               std::uint32_t m_digits) noexcept {
  mp_mod_exp(out, base, exp, PRIME_DIGITS, m, m_digits);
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
    mp_digit d_p[MP_MAX_DIGITS], d_q[MP_MAX_DIGITS], q_inv[MP_MAX_DIGITS];
    mp_digit c_p[MP_MAX_DIGITS], c_q[MP_MAX_DIGITS];
    mp_digit m_p[MP_MAX_DIGITS], m_q[MP_MAX_DIGITS];
    mp_digit t[MP_MAX_DIGITS], u[MP_MAX_DIGITS];
  } w = {};
  auto wipe = on_scope_exit([&] { mem_fill(&w, 0, sizeof w); });

  mp_decode(w.c, MP_MAX_DIGITS, in, in_len);
  mp_decode(w.n, MP_MAX_DIGITS, key->modulus, RSA_MODULUS_LEN);
  mp_decode(w.p, MP_MAX_DIGITS, key->prime1, RSA_PRIME_LEN);
  mp_decode(w.q, MP_MAX_DIGITS, key->prime2, RSA_PRIME_LEN);
  mp_decode(w.d_p, MP_MAX_DIGITS, key->exponent1, RSA_PRIME_LEN);
  mp_decode(w.d_q, MP_MAX_DIGITS, key->exponent2, RSA_PRIME_LEN);
  mp_decode(w.q_inv, MP_MAX_DIGITS, key->coefficient, RSA_PRIME_LEN);
  const std::uint32_t n_d = mp_digit_count(w.n, MP_MAX_DIGITS);
  const std::uint32_t p_d = mp_digit_count(w.p, PRIME_DIGITS);
  const std::uint32_t q_d = mp_digit_count(w.q, PRIME_DIGITS);
  const std::uint32_t c_d = mp_digit_count(w.c, MP_MAX_DIGITS);

  if (mp_cmp(w.c, w.n, n_d) >= 0) return RSA_ERR_DATA;

  // RFC 8017, 5.1.2, step 2.b (Garner's recombination), each prime over its
  // own digit count so that either may be the larger:
  //   m_p = (c mod p)^d_p mod p, m_q = (c mod q)^d_q mod q,
  //   h = (m_p - m_q) q_inv mod p, m = m_q + q h.
  mp_mod(w.c_p, w.c, c_d, w.p, p_d);
  mp_mod(w.c_q, w.c, c_d, w.q, q_d);
  crt_power(w.m_p, w.c_p, w.d_p, w.p, p_d);
  crt_power(w.m_q, w.c_q, w.d_q, w.q, q_d);

  // h = (m_p - m_q) mod p with a full reduction: m_q < q may exceed p when p
  // is the smaller prime.  u = m_q mod p < p; m_p < p (a power reduced modulo
  // p; only the degenerate p = 1 leaves the unreduced 1, and the product
  // below reduces it).
  mp_mod(w.u, w.m_q, q_d, w.p, p_d);
  if (mp_cmp(w.m_p, w.u, p_d) >= 0) {
    mp_sub(w.t, w.m_p, w.u, p_d);
  } else {
    mp_sub(w.t, w.u, w.m_p, p_d);
    mp_sub(w.t, w.p, w.t, p_d);
  }
  // q_inv is reduced modulo p first so that it is read whole over p_d digits.
  mp_mod(w.u, w.q_inv, PRIME_DIGITS, w.p, p_d);
  mp_mod_mul(w.t, w.t, w.u, w.p, p_d);

  // m = h q + m_q < (p - 1) q + q = n.  Both factors over the larger count
  // (digits above p_d of h and above q_d of q are 0); the product's 2 max(p_d,
  // q_d) <= 64 digits cover the n_d <= p_d + q_d digits of the sum.
  const std::uint32_t h_d = p_d > q_d ? p_d : q_d;
  mp_mul(w.t, w.t, w.q, h_d);
  mp_add(w.t, w.t, w.m_q, n_d);

  mp_encode(out, k, w.t, n_d);
  *out_len = k;
  return RSA_OK;
}
