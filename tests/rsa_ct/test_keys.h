// SPDX-License-Identifier: Apache-2.0
// RSA keys made by OpenSSL and the key records built from them, for the
// tests of the private operation.
#ifndef ORMVALE_TESTS_RSA_CT_TEST_KEYS_H
#define ORMVALE_TESTS_RSA_CT_TEST_KEYS_H

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "asn1/rsa_keys.h"

namespace rsa_ct_test {

struct BnFree {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn bn() { return Bn(BN_new()); }
inline Bn bn_copy(const BIGNUM *b) { return Bn(BN_dup(b)); }

struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};

struct TestKey {
  std::unique_ptr<EVP_PKEY, PkeyFree> owner;  // kept for the process
  EVP_PKEY *pkey = nullptr;
  Bn n, e, d, p, q;  // p > q as OpenSSL names them
};

// One key per (bits, e), generated once per process.
inline const TestKey &test_key(int bits, unsigned long e) {
  static std::map<std::pair<int, unsigned long>, TestKey> cache;
  auto it = cache.find({bits, e});
  if (it != cache.end()) return it->second;
  TestKey k;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
  BIGNUM *eb = BN_new();
  BN_set_word(eb, e);
  EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, eb);
  BN_free(eb);
  EVP_PKEY_keygen(ctx, &k.pkey);
  EVP_PKEY_CTX_free(ctx);
  k.owner.reset(k.pkey);
  auto get = [&](const char *name) {
    BIGNUM *b = nullptr;
    EVP_PKEY_get_bn_param(k.pkey, name, &b);
    return Bn(b);
  };
  k.n = get(OSSL_PKEY_PARAM_RSA_N);
  k.e = get(OSSL_PKEY_PARAM_RSA_E);
  k.d = get(OSSL_PKEY_PARAM_RSA_D);
  k.p = get(OSSL_PKEY_PARAM_RSA_FACTOR1);
  k.q = get(OSSL_PKEY_PARAM_RSA_FACTOR2);
  if (BN_cmp(k.p.get(), k.q.get()) < 0) std::swap(k.p, k.q);
  return cache.emplace(std::make_pair(bits, e), std::move(k)).first->second;
}

inline void put(std::uint8_t *field, std::size_t len, const BIGNUM *v) {
  BN_bn2binpad(v, field, static_cast<int>(len));
}

// The record with prime1 = first, prime2 = second (either order), the CRT
// exponents and coefficient computed for that order.
inline RSA_PRIVATE_KEY make_record(const TestKey &k, bool largerFirst) {
  RSA_PRIVATE_KEY r;
  std::memset(&r, 0, sizeof r);
  const BIGNUM *p = largerFirst ? k.p.get() : k.q.get();
  const BIGNUM *q = largerFirst ? k.q.get() : k.p.get();
  BN_CTX *ctx = BN_CTX_new();
  Bn pm1 = bn_copy(p), qm1 = bn_copy(q), dp = bn(), dq = bn(), qinv = bn();
  BN_sub_word(pm1.get(), 1);
  BN_sub_word(qm1.get(), 1);
  BN_mod(dp.get(), k.d.get(), pm1.get(), ctx);
  BN_mod(dq.get(), k.d.get(), qm1.get(), ctx);
  BN_mod_inverse(qinv.get(), q, p, ctx);
  BN_CTX_free(ctx);
  r.bits = static_cast<std::uint32_t>(BN_num_bits(k.n.get()));
  put(r.modulus, sizeof r.modulus, k.n.get());
  put(r.publicExponent, sizeof r.publicExponent, k.e.get());
  put(r.privateExponent, sizeof r.privateExponent, k.d.get());
  put(r.prime1, sizeof r.prime1, p);
  put(r.prime2, sizeof r.prime2, q);
  put(r.exponent1, sizeof r.exponent1, dp.get());
  put(r.exponent2, sizeof r.exponent2, dq.get());
  put(r.coefficient, sizeof r.coefficient, qinv.get());
  return r;
}

inline Bn field(const std::uint8_t *f, std::size_t len) { return Bn(BN_bin2bn(f, static_cast<int>(len), nullptr)); }

// What the CRT formula gives for this record and input, as k bytes:
// mQ + q ((mP - mQ) mod p * qInv mod p) mod 2^(8k), every field read whole.
inline std::vector<std::uint8_t> crt_formula(const RSA_PRIVATE_KEY &r, const BIGNUM *c) {
  BN_CTX *ctx = BN_CTX_new();
  Bn n = field(r.modulus, sizeof r.modulus);
  const int k = BN_num_bytes(n.get());
  Bn p = field(r.prime1, sizeof r.prime1), q = field(r.prime2, sizeof r.prime2);
  Bn dp = field(r.exponent1, sizeof r.exponent1);
  Bn dq = field(r.exponent2, sizeof r.exponent2);
  Bn qinv = field(r.coefficient, sizeof r.coefficient);
  Bn mp = bn(), mq = bn(), h = bn(), m = bn();
  BN_mod_exp(mp.get(), c, dp.get(), p.get(), ctx);
  BN_mod_exp(mq.get(), c, dq.get(), q.get(), ctx);
  BN_mod_sub(h.get(), mp.get(), mq.get(), p.get(), ctx);
  BN_mod_mul(h.get(), h.get(), qinv.get(), p.get(), ctx);
  BN_mul(m.get(), q.get(), h.get(), ctx);
  BN_add(m.get(), m.get(), mq.get());
  BN_mask_bits(m.get(), 8 * k);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(k));
  BN_bn2binpad(m.get(), out.data(), k);
  BN_CTX_free(ctx);
  return out;
}

inline std::vector<std::uint8_t> bytes_of(const BIGNUM *v, int len) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
  BN_bn2binpad(v, out.data(), len);
  return out;
}

}  // namespace rsa_ct_test

#endif
