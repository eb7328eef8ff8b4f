// The raw RSA operations (RFC 8017, 5.1.1 and 5.1.2) and the key checks.
#include "common/scope_guard.h"
#include "random/os_random.h"
#include "rsa/ct.h"
#include "rsa/mp.h"
#include "rsa/mp_mont.h"
#include "rsa/pkcs1.h"
#include "rsa/rsa_private_ct.h"

namespace {
constexpr std::uint32_t kModulusDigits = RSA_MODULUS_LEN / 4;  // 64
constexpr std::uint32_t kPrimeDigits = RSA_PRIME_LEN / 4;      // 32
static_assert(RSA_MODULUS_LEN % 4 == 0 && RSA_PRIME_LEN % 4 == 0);
static_assert(kModulusDigits < MP_MAX_DIGITS && 2 * kPrimeDigits < MP_MAX_DIGITS);

// Byte length of a right-aligned big-endian field's value.
std::uint32_t field_len(const std::uint8_t *f, std::uint32_t size) noexcept {
  std::uint32_t i = 0;
  while (i < size && f[i] == 0) ++i;
  return size - i;
}

std::uint32_t digits_of_len(std::uint32_t len) noexcept { return (len + 3) / 4; }

bool field_is_odd(const std::uint8_t *f, std::uint32_t size) noexcept { return (f[size - 1] & 1u) != 0; }

// The half-size power of the CRT on mp_digit numbers: out = base^exp mod m
// over mDigits digits, variable-time.  Only raw_private_vartime uses it.
void crt_power(mp_digit *out, const mp_digit *base, const mp_digit *exp, const mp_digit *m,
               std::uint32_t mDigits) noexcept {
  mp_mod_exp(out, base, exp, kPrimeDigits, m, mDigits);
}

std::int32_t raw_private_vartime(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                 std::uint32_t in_len, const RSA_PRIVATE_KEY *key, std::uint32_t k) noexcept;
}  // namespace

std::int32_t rsa_check_public_key(const RSA_PUBLIC_KEY *key, std::uint32_t *k) noexcept {
  // All of this is public: early returns are fine.
  const std::uint32_t n_len = field_len(key->modulus, RSA_MODULUS_LEN);
  if (n_len == 0 || !field_is_odd(key->modulus, RSA_MODULUS_LEN)) return RSA_ERR_DATA;
  // An even exponent (0 included) is not invertible modulo phi(n), and 1
  // would leave the message in the clear.
  const std::uint32_t e_len = field_len(key->publicExponent, RSA_MODULUS_LEN);
  if (!field_is_odd(key->publicExponent, RSA_MODULUS_LEN)) return RSA_ERR_DATA;
  if (e_len == 1 && key->publicExponent[RSA_MODULUS_LEN - 1] < 3) return RSA_ERR_DATA;
  *k = n_len;
  return 0;
}

std::int32_t rsa_check_private_key(const RSA_PRIVATE_KEY *key, std::uint32_t *k) noexcept {
  // The byte lengths of the primes are public (they follow from the
  // modulus's length for a real key); they are found without a branch on
  // the primes' bytes and declassified.  The values are not looked at.
  const std::uint32_t n_len = field_len(key->modulus, RSA_MODULUS_LEN);
  if (n_len == 0 || !field_is_odd(key->modulus, RSA_MODULUS_LEN)) return RSA_ERR_DATA;
  std::uint32_t p_len = ct_byte_length(key->prime1, RSA_PRIME_LEN);
  std::uint32_t q_len = ct_byte_length(key->prime2, RSA_PRIME_LEN);
  ct_declassify(&p_len, sizeof p_len);
  ct_declassify(&q_len, sizeof q_len);
  if (p_len == 0 || q_len == 0) return RSA_ERR_DATA;
  // n = p q has at most as many digits as p and q together; a longer
  // modulus would read digits that the recombination never writes.
  if (digits_of_len(n_len) > digits_of_len(p_len) + digits_of_len(q_len)) return RSA_ERR_DATA;
  *k = n_len;
  return 0;
}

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

std::int32_t rsa_raw_private(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                             std::uint32_t in_len, const RSA_PRIVATE_KEY *key) noexcept {
  std::uint32_t k = 0;
  if (rsa_check_private_key(key, &k) != 0) return RSA_ERR_DATA;
  if (in_len > k) return RSA_ERR_DATA;
  // The blinded constant-time operation (rsa/rsa_private_ct.h) gives what
  // the CRT formula below gives.  Montgomery arithmetic needs odd moduli: a
  // record whose primes are not odd numbers above 1 is no RSA key, and only
  // such a record goes through the variable-time formula, so that its
  // result stays what it always was.
  const std::int32_t st = rsa_private_ct(out, out_len, in, in_len, key);
  if (st == RSA_CT_ERR_PRIMES) return raw_private_vartime(out, out_len, in, in_len, key, k);
  static_assert(RSA_CT_ERR_DATA == RSA_ERR_DATA);
  return st;  // 0, RSA_ERR_DATA or RANDOM_ERR_NOT_SEEDED
}

namespace {
std::int32_t raw_private_vartime(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                 std::uint32_t in_len, const RSA_PRIVATE_KEY *key, std::uint32_t k) noexcept {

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
  return 0;
}
}  // namespace
