// SPDX-License-Identifier: Apache-2.0
// OpenSSL's verdict on a private key record that a device generated: a
// 1024-bit modulus, two 512-bit primes, exponent 65537, and numbers that
// OpenSSL's full check (EVP_PKEY_check: the primes, d and the CRT values)
// accepts.
#ifndef ORMVALE_TESTS_OPENSSL_KEY_CHECK_H
#define ORMVALE_TESTS_OPENSSL_KEY_CHECK_H

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <string>

#include "asn1/rsa_keys.h"

// True when OpenSSL accepts the record as such a key; else false with
// *why naming the check that failed.
inline bool openssl_checks_1024_bit_key(const RSA_PRIVATE_KEY &k, std::string *why) {
  const auto bn = [](const std::uint8_t *field, std::size_t len) {
    return BN_bin2bn(field, static_cast<int>(len), nullptr);
  };
  BIGNUM *n = bn(k.modulus, sizeof k.modulus);
  BIGNUM *e = bn(k.publicExponent, sizeof k.publicExponent);
  BIGNUM *d = bn(k.privateExponent, sizeof k.privateExponent);
  BIGNUM *p = bn(k.prime1, sizeof k.prime1);
  BIGNUM *q = bn(k.prime2, sizeof k.prime2);
  BIGNUM *dp = bn(k.exponent1, sizeof k.exponent1);
  BIGNUM *dq = bn(k.exponent2, sizeof k.exponent2);
  BIGNUM *qinv = bn(k.coefficient, sizeof k.coefficient);
  bool ok = BN_num_bits(n) == 1024 && BN_num_bits(p) == 512 && BN_num_bits(q) == 512 && BN_is_word(e, 65537);
  if (!ok) *why = "sizes or exponent";
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *pkey = nullptr;
  if (ok && (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
             EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1)) {
    ok = false;
    *why = "EVP_PKEY_fromdata";
  }
  if (ok) {
    EVP_PKEY_CTX *check = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    if (check == nullptr || EVP_PKEY_check(check) != 1) {
      ok = false;
      *why = "EVP_PKEY_check";
    }
    EVP_PKEY_CTX_free(check);
  }
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM *b : {n, e, d, p, q, dp, dq, qinv}) BN_clear_free(b);
  return ok;
}

#endif
