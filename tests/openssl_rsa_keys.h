// SPDX-License-Identifier: Apache-2.0
// RSA keys from OpenSSL for the suites that use it as the independent
// peer: key pairs generated once per process for each size and exponent,
// and their PKCS#1 DER forms.  The RSA-level API that these use is marked
// deprecated by OpenSSL 3; the suites that include this build with
// -Wno-deprecated-declarations.
#ifndef ORMVALE_TESTS_OPENSSL_RSA_KEYS_H
#define ORMVALE_TESTS_OPENSSL_RSA_KEYS_H

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

struct RsaFree {
  void operator()(RSA *r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;

// A key pair of `bits` bits with public exponent e.  Key generation is the
// slow part: each (bits, e) is generated once per process, when a test
// first asks for it, and kept.  nullptr (with a test failure) when OpenSSL
// fails.
inline const RSA *openssl_rsa_key(int bits, unsigned long e) {
  static std::map<std::pair<int, unsigned long>, RsaPtr> cache;
  RsaPtr &slot = cache[{bits, e}];
  if (!slot) {
    RsaPtr rsa(RSA_new());
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exp(BN_new(), BN_free);
    if (!rsa || !exp || BN_set_word(exp.get(), e) != 1 ||
        RSA_generate_key_ex(rsa.get(), bits, exp.get(), nullptr) != 1) {
      ADD_FAILURE() << "OpenSSL key generation failed";
      return nullptr;
    }
    slot = std::move(rsa);
  }
  return slot.get();
}

// PKCS#1 RSAPublicKey DER of the key (empty, with a test failure, when
// OpenSSL fails).
inline std::vector<std::uint8_t> public_der(const RSA *rsa) {
  unsigned char *out = nullptr;
  const int n = i2d_RSAPublicKey(rsa, &out);
  if (n <= 0) {
    ADD_FAILURE() << "i2d_RSAPublicKey failed";
    return {};
  }
  std::vector<std::uint8_t> v(out, out + n);
  OPENSSL_free(out);
  return v;
}

// PKCS#1 RSAPrivateKey DER of the key; OpenSSL's copy is wiped when freed.
inline std::vector<std::uint8_t> private_der(const RSA *rsa) {
  unsigned char *out = nullptr;
  const int n = i2d_RSAPrivateKey(rsa, &out);
  if (n <= 0) {
    ADD_FAILURE() << "i2d_RSAPrivateKey failed";
    return {};
  }
  std::vector<std::uint8_t> v(out, out + n);
  OPENSSL_clear_free(out, static_cast<std::size_t>(n));
  return v;
}

#endif
