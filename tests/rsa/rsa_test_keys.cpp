// SPDX-License-Identifier: Apache-2.0
#include "rsa_test_keys.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace {
// Makes RSA keys with OpenSSL, lays them out as the fixed-size records that the operations under
// test take, and supplies OpenSSL's answers to compare with. A key comes from test_key, generated
// once and cached, or from key_from_primes, built from two primes of chosen sizes. public_record
// and private_record then convert it, while the encrypt, decrypt and raw power helpers work on the
// key itself. A step that fails under check throws std::runtime_error.
void check(bool ok, const char *what) {
  if (!ok) throw std::runtime_error(what);
}

Bn new_bn() { return Bn(BN_new()); }

Bn get_param(const EVP_PKEY *pkey, const char *name) {
  // Given a null pointer, OpenSSL allocates the number itself; the returned Bn takes ownership of
  // it.
  BIGNUM *b = nullptr;
  check(EVP_PKEY_get_bn_param(pkey, name, &b) == 1, name);
  return Bn(b);
}

struct CtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct PctxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

// Big-endian and padded with zeros on the left, so the value ends at the field's last byte: 65537
// fills a field with zeros up to a final 01 00 01. A number too long for the field throws.
void put(std::uint8_t *field, std::size_t size, const BIGNUM *b) {
  check(BN_bn2binpad(b, field, static_cast<int>(size)) == static_cast<int>(size), "field too small");
}
}  // namespace

Bytes bn_bytes(const BIGNUM *b, std::size_t len) {
  Bytes out(len);
  check(BN_bn2binpad(b, out.data(), static_cast<int>(len)) == static_cast<int>(len), "bn_bytes");
  return out;
}

// Leading zero bytes do not change the value, and an empty vector gives 0.
Bn bn_from(const Bytes &b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  check(RAND_bytes(out.data(), static_cast<int>(n)) == 1, "RAND_bytes");
  return out;
}

// Rounds the modulus length in bytes up to a class in bits: k = 96 (768 bits) gives 1024, k = 192
// gives 2048.
std::uint32_t size_class(std::uint32_t k) { return k <= 64 ? 512 : (k <= 128 ? 1024 : 2048); }

// The returned reference stays valid while later keys are added, since inserting into a std::map
// does not move its elements.
const TestKey &test_key(int bits, unsigned long e) {
  static std::map<std::pair<int, unsigned long>, TestKey> cache;
  auto it = cache.find({bits, e});
  if (it != cache.end()) return it->second;

  std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
  check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1, "keygen bits");
  Bn pub = new_bn();
  BN_set_word(pub.get(), e);
  check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), pub.get()) == 1, "keygen exponent");
  EVP_PKEY *raw = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &raw) == 1, "keygen");

  TestKey key;
  // Ownership passes to the key before the parameters are read, so a throw from get_param does not
  // leak it.
  key.pkey.reset(raw);
  key.n = get_param(raw, OSSL_PKEY_PARAM_RSA_N);
  key.e = get_param(raw, OSSL_PKEY_PARAM_RSA_E);
  key.d = get_param(raw, OSSL_PKEY_PARAM_RSA_D);
  Bn p = get_param(raw, OSSL_PKEY_PARAM_RSA_FACTOR1), q = get_param(raw, OSSL_PKEY_PARAM_RSA_FACTOR2);
  // Sorted here so that private_record can choose either order of the primes.
  if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);
  key.big = std::move(p);
  key.small = std::move(q);
  key.k = static_cast<std::uint32_t>(BN_num_bytes(key.n.get()));
  return cache.emplace(std::make_pair(bits, e), std::move(key)).first->second;
}

// Leaves pkey unset, so such a key serves the records and the raw powers, not openssl_encrypt or
// openssl_decrypt.
TestKey key_from_primes(int p_bits, int q_bits, unsigned long e) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn pub = new_bn(), one = new_bn(), g = new_bn();
  BN_set_word(pub.get(), e);
  BN_one(one.get());
  auto prime = [&](int bits) {
    for (;;) {
      Bn p = new_bn(), pm1 = new_bn();
      check(BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr) == 1, "prime");
      BN_sub(pm1.get(), p.get(), one.get());
      // e has an inverse only if it shares no factor with p - 1. For e = 3, p = 7 is drawn again
      // (gcd(6, 3) = 3) and p = 5 is kept. e must be odd, or the loop would not end.
      BN_gcd(g.get(), pm1.get(), pub.get(), ctx.get());
      if (BN_is_one(g.get())) return p;
    }
  };
  TestKey key;
  Bn p = prime(p_bits), q = prime(q_bits);
  if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);
  key.n = new_bn();
  BN_mul(key.n.get(), p.get(), q.get(), ctx.get());
  Bn phi = new_bn(), pm1 = new_bn(), qm1 = new_bn();
  BN_sub(pm1.get(), p.get(), one.get());
  BN_sub(qm1.get(), q.get(), one.get());
  BN_mul(phi.get(), pm1.get(), qm1.get(), ctx.get());
  // With p = 11, q = 5 and e = 3, phi is 40 and d is 27, as 3 * 27 = 81 = 2 * 40 + 1.
  key.d = Bn(BN_mod_inverse(nullptr, pub.get(), phi.get(), ctx.get()));
  check(key.d != nullptr, "d");
  key.e = std::move(pub);
  key.big = std::move(p);
  key.small = std::move(q);
  key.k = static_cast<std::uint32_t>(BN_num_bytes(key.n.get()));
  return key;
}

RSA_PUBLIC_KEY public_record(const TestKey &key) {
  RSA_PUBLIC_KEY r = {};
  r.bits = size_class(key.k);
  put(r.modulus, sizeof r.modulus, key.n.get());
  put(r.publicExponent, sizeof r.publicExponent, key.e.get());
  return r;
}

// The CRT values are computed afresh for the chosen order, because exponent1 and the coefficient
// belong to whichever prime is prime1.
RSA_PRIVATE_KEY private_record(const TestKey &key, bool larger_first) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  const BIGNUM *p = larger_first ? key.big.get() : key.small.get();
  const BIGNUM *q = larger_first ? key.small.get() : key.big.get();
  Bn one = new_bn(), pm1 = new_bn(), qm1 = new_bn(), dp = new_bn(), dq = new_bn();
  BN_one(one.get());
  BN_sub(pm1.get(), p, one.get());
  BN_sub(qm1.get(), q, one.get());
  BN_mod(dp.get(), key.d.get(), pm1.get(), ctx.get());
  BN_mod(dq.get(), key.d.get(), qm1.get(), ctx.get());
  // The inverse of prime2 modulo prime1, which is not symmetric: for 11 and 5 it is 9 (5 * 9 = 45
  // = 1 mod 11), for 5 and 11 it is 1.
  Bn qinv(BN_mod_inverse(nullptr, q, p, ctx.get()));
  check(qinv != nullptr, "qinv");

  RSA_PRIVATE_KEY r = {};
  r.bits = size_class(key.k);
  put(r.modulus, sizeof r.modulus, key.n.get());
  put(r.publicExponent, sizeof r.publicExponent, key.e.get());
  put(r.privateExponent, sizeof r.privateExponent, key.d.get());
  put(r.prime1, sizeof r.prime1, p);
  put(r.prime2, sizeof r.prime2, q);
  put(r.exponent1, sizeof r.exponent1, dp.get());
  put(r.exponent2, sizeof r.exponent2, dq.get());
  put(r.coefficient, sizeof r.coefficient, qinv.get());
  return r;
}

Bytes openssl_encrypt(const TestKey &key, const Bytes &msg) {
  std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
  check(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1, "encrypt init");
  check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "padding");
  Bytes out(key.k);
  size_t len = out.size();
  check(EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()) == 1, "encrypt");
  out.resize(len);
  return out;
}

// Returns false only when the decryption itself fails; setup errors throw. After false, msg holds
// key.k bytes that are no message.
bool openssl_decrypt(const TestKey &key, const Bytes &ct, Bytes *msg) {
  std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
  check(ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1, "decrypt init");
  check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "padding");
  msg->assign(key.k, 0);
  // In: the room available. Out: the message's length, to which the buffer is then cut.
  size_t len = msg->size();
  if (EVP_PKEY_decrypt(ctx.get(), msg->data(), &len, ct.data(), ct.size()) != 1) return false;
  msg->resize(len);
  return true;
}

namespace {
// Plain x^exp mod n without padding or CRT, so the result does not depend on the order of the
// primes. It is padded to key.k bytes, keeping leading zeros.
Bytes raw_power(const TestKey &key, const Bytes &x, const BIGNUM *exp) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn bx = bn_from(x), r = new_bn();
  check(BN_mod_exp(r.get(), bx.get(), exp, key.n.get(), ctx.get()) == 1, "mod_exp");
  return bn_bytes(r.get(), key.k);
}
}  // namespace

Bytes raw_public(const TestKey &key, const Bytes &x) { return raw_power(key, x, key.e.get()); }
Bytes raw_private(const TestKey &key, const Bytes &x) { return raw_power(key, x, key.d.get()); }
