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
#include <openssl/asn1.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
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

// The DER SEQUENCE `der` with `element` appended after its last element,
// its header read and written by OpenSSL's ASN.1 layer: an RSAPublicKey
// with a third element, or an RSAPrivateKey with a tenth (a multi-prime
// key's otherPrimeInfos).  Empty, with a test failure, when `der` is no
// SEQUENCE.
inline std::vector<std::uint8_t> with_element_appended(const std::vector<std::uint8_t> &der,
                                                       const std::vector<std::uint8_t> &element) {
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE || p + len != der.data() + der.size()) {
    ADD_FAILURE() << "not a DER SEQUENCE";
    return {};
  }
  const int content = static_cast<int>(len) + static_cast<int>(element.size());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(ASN1_object_size(1, content, V_ASN1_SEQUENCE)));
  unsigned char *q = out.data();
  ASN1_put_object(&q, 1, content, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  q = std::copy(p, p + len, q);
  std::copy(element.begin(), element.end(), q);
  return out;
}

// One DER element: `tag`, the length, then `content` bytes of `fill`.
inline std::vector<std::uint8_t> der_element(int tag, std::size_t content, std::uint8_t fill) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(ASN1_object_size(0, static_cast<int>(content), tag)));
  unsigned char *q = out.data();
  ASN1_put_object(&q, 0, static_cast<int>(content), tag, V_ASN1_UNIVERSAL);
  std::fill(q, out.data() + out.size(), fill);
  return out;
}

// An otherPrimeInfos field: SEQUENCE OF one OtherPrimeInfo (prime,
// exponent, coefficient), each INTEGER of `integer_len` bytes.
inline std::vector<std::uint8_t> other_prime_infos(std::size_t integer_len) {
  const std::vector<std::uint8_t> integer = der_element(V_ASN1_INTEGER, integer_len, 0x5A);
  std::vector<std::uint8_t> info;
  for (int i = 0; i < 3; ++i) info.insert(info.end(), integer.begin(), integer.end());
  const std::vector<std::uint8_t> empty_sequence = {0x30, 0x00};
  return with_element_appended(empty_sequence, with_element_appended(empty_sequence, info));
}

#endif
