// SPDX-License-Identifier: Apache-2.0
// OpenSSL's libcrypto as the independent oracle of the DER forms: for keys
// that OpenSSL generates, our encodings are byte-identical to its i2d
// output and read back through its d2i to the same numbers, and its DER
// decodes to the records we expect.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <cstring>
#include <memory>
#include <random>

#include "asn1/der.h"
#include "asn1/key_der.h"
#include "asn1_test_util.h"
#include "support/openssl_keys.h"

using namespace asn1_test;

namespace {

template <std::size_t N>
void put_bn(std::uint8_t (&field)[N], const EVP_PKEY *pkey, const char *name) {
  const bn_ptr bn = pkey_bn(pkey, name);
  ASSERT_NE(bn, nullptr) << name;
  ASSERT_LE(static_cast<std::size_t>(BN_num_bytes(bn.get())), N);
  ASSERT_EQ(BN_bn2binpad(bn.get(), field, static_cast<int>(N)), static_cast<int>(N));
}

RSA_PRIVATE_KEY private_record(const EVP_PKEY *pkey, std::uint32_t bits) {
  RSA_PRIVATE_KEY r;
  std::memset(&r, 0, sizeof r);
  r.bits = bits;
  put_bn(r.modulus, pkey, OSSL_PKEY_PARAM_RSA_N);
  put_bn(r.publicExponent, pkey, OSSL_PKEY_PARAM_RSA_E);
  put_bn(r.privateExponent, pkey, OSSL_PKEY_PARAM_RSA_D);
  put_bn(r.prime1, pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
  put_bn(r.prime2, pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
  put_bn(r.exponent1, pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  put_bn(r.exponent2, pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  put_bn(r.coefficient, pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  return r;
}

RSA_PUBLIC_KEY public_record(const EVP_PKEY *pkey, std::uint32_t bits) {
  RSA_PUBLIC_KEY r;
  std::memset(&r, 0, sizeof r);
  r.bits = bits;
  put_bn(r.modulus, pkey, OSSL_PKEY_PARAM_RSA_N);
  put_bn(r.publicExponent, pkey, OSSL_PKEY_PARAM_RSA_E);
  return r;
}

// The two keys have the named number, and it is the same.
bool same_bn(const EVP_PKEY *a, const EVP_PKEY *b, const char *name) {
  const bn_ptr x = pkey_bn(a, name), y = pkey_bn(b, name);
  return x != nullptr && y != nullptr && BN_cmp(x.get(), y.get()) == 0;
}

// The version INTEGER of an RSAPrivateKey DER as OpenSSL's ASN.1 layer
// reads it; -1 when the DER does not start so.
long private_key_version(const Bytes &der) {
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE) {
    return -1;
  }
  std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> version(d2i_ASN1_INTEGER(nullptr, &p, len),
                                                                      ASN1_INTEGER_free);
  return version ? ASN1_INTEGER_get(version.get()) : -1;
}

struct KEY_PARAM {
  int bits;
  unsigned long e;
};

void PrintTo(const KEY_PARAM &k, std::ostream *os) { *os << k.bits << " bits, e = " << k.e; }

class OpenSslOracle : public ::testing::TestWithParam<KEY_PARAM> {
 protected:
  void SetUp() override {
    rsa_ = test_key(GetParam().bits, GetParam().e).pkey.get();
    ASSERT_NE(rsa_, nullptr);
  }
  const EVP_PKEY *rsa_ = nullptr;
};

TEST_P(OpenSslOracle, PublicKeyEncodingIsOpenSslsAndReadsBack) {
  const RSA_PUBLIC_KEY key = public_record(rsa_, 0);
  Bytes out(KEY_DER_PUBLIC_MAX);
  std::uint32_t len = 0;
  ASSERT_EQ(encode_public_key(&key, out.data(), &len), DER_OK);
  out.resize(len);
  EXPECT_EQ(out, public_der(rsa_));
  if (GetParam().bits == 1024 && GetParam().e == 65537) {
    EXPECT_EQ(len, 140u);
  }

  const pkey_ptr back = public_key_of_der(out.data(), out.size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_bn(back.get(), rsa_, OSSL_PKEY_PARAM_RSA_N));
  EXPECT_TRUE(same_bn(back.get(), rsa_, OSSL_PKEY_PARAM_RSA_E));
}

TEST_P(OpenSslOracle, PrivateKeyEncodingIsOpenSslsAndReadsBack) {
  const RSA_PRIVATE_KEY key = private_record(rsa_, 0);
  Bytes out(KEY_DER_PRIVATE_MAX);
  std::uint32_t len = 0;
  ASSERT_EQ(encode_private_key(&key, out.data(), &len), DER_OK);
  out.resize(len);
  EXPECT_EQ(out, private_der(rsa_));
  if (GetParam().bits == 1024 && GetParam().e == 65537) {
    EXPECT_LE(len, 611u);
  }

  const pkey_ptr back = private_key_of_der(out.data(), out.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(private_key_version(out), 0);
  EXPECT_EQ(pkey_bn(back.get(), OSSL_PKEY_PARAM_RSA_FACTOR3), nullptr);  // two primes
  for (const char *name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    EXPECT_TRUE(same_bn(back.get(), rsa_, name)) << name;
  }
}

TEST_P(OpenSslOracle, OpenSslsDerDecodesToTheRecords) {
  const int bits = GetParam().bits;
  // The public decoder knows size classes (a 768-bit modulus counts as
  // 1024); the private one takes the exact modulus length.
  const std::uint32_t public_bits = bits <= 512 ? 512u : bits <= 1024 ? 1024u : 2048u;

  const Bytes pub_der = public_der(rsa_);
  RSA_PUBLIC_KEY pub;
  ASSERT_EQ(decode_public_key(pub_der.data(), static_cast<std::uint32_t>(pub_der.size()), &pub), DER_OK);
  const RSA_PUBLIC_KEY want_pub = public_record(rsa_, public_bits);
  EXPECT_EQ(std::memcmp(&pub, &want_pub, sizeof pub), 0);
  EXPECT_EQ(g_err_log_count, 0);

  const Bytes priv_der = private_der(rsa_);
  RSA_PRIVATE_KEY priv;
  ASSERT_EQ(decode_private_key(priv_der.data(), static_cast<std::uint32_t>(priv_der.size()), &priv), DER_OK);
  const RSA_PRIVATE_KEY want_priv = private_record(rsa_, static_cast<std::uint32_t>(bits));
  EXPECT_EQ(std::memcmp(&priv, &want_priv, sizeof priv), 0);
  EXPECT_EQ(g_err_log_count, 0);
}

// Elements after the ones the decoders read are ignored: OpenSSL's DER with
// a third element in the RSAPublicKey, or otherPrimeInfos in the
// RSAPrivateKey, decodes to the same records as without.  At 2048 bits
// these keys are longer than their numbers alone in the longest header
// forms (532 and 1477 bytes).
TEST_P(OpenSslOracle, TrailingElementsAreIgnored) {
  const int bits = GetParam().bits;
  const std::uint32_t public_bits = bits <= 512 ? 512u : bits <= 1024 ? 1024u : 2048u;
  const Bytes pub_der = with_element_appended(public_der(rsa_), der_element(V_ASN1_INTEGER, 300, 0x01));
  const Bytes priv_der = with_element_appended(private_der(rsa_), other_prime_infos(128));
  if (bits == 2048) {
    EXPECT_GT(pub_der.size(), 532u);
    EXPECT_GT(priv_der.size(), 1477u);
  }
  RSA_PUBLIC_KEY pub;
  ASSERT_EQ(decode_public_key(pub_der.data(), static_cast<std::uint32_t>(pub_der.size()), &pub), DER_OK);
  const RSA_PUBLIC_KEY want_pub = public_record(rsa_, public_bits);
  EXPECT_EQ(std::memcmp(&pub, &want_pub, sizeof pub), 0);
  RSA_PRIVATE_KEY priv;
  ASSERT_EQ(decode_private_key(priv_der.data(), static_cast<std::uint32_t>(priv_der.size()), &priv), DER_OK);
  const RSA_PRIVATE_KEY want_priv = private_record(rsa_, static_cast<std::uint32_t>(bits));
  EXPECT_EQ(std::memcmp(&priv, &want_priv, sizeof priv), 0);
  EXPECT_EQ(g_err_log_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, OpenSslOracle,
                         ::testing::Values(KEY_PARAM{512, 3}, KEY_PARAM{512, 65537}, KEY_PARAM{768, 3},
                                           KEY_PARAM{768, 65537}, KEY_PARAM{1024, 3}, KEY_PARAM{1024, 65537},
                                           KEY_PARAM{2048, 3}, KEY_PARAM{2048, 65537}),
                         [](const ::testing::TestParamInfo<KEY_PARAM> &info) {
                           return "Rsa" + std::to_string(info.param.bits) + "E" + std::to_string(info.param.e);
                         });

// A multi-prime key as OpenSSL writes it (version 1, otherPrimeInfos
// after the coefficient) decodes to its first two primes and their CRT
// values; the third prime is not read.
TEST(MultiPrimeOracle, DecodesTheFirstNineElements) {
  const pkey_ptr rsa = generate_rsa(2048, 3);
  ASSERT_NE(pkey_bn(rsa.get(), OSSL_PKEY_PARAM_RSA_FACTOR3), nullptr);  // one prime more than two
  ASSERT_EQ(pkey_bn(rsa.get(), OSSL_PKEY_PARAM_RSA_FACTOR4), nullptr);
  const Bytes der = private_der(rsa.get());
  ASSERT_EQ(der[4], 0x02);  // version INTEGER
  ASSERT_EQ(der[6], 0x01);  // version 1: otherPrimeInfos present
  RSA_PRIVATE_KEY priv;
  ASSERT_EQ(decode_private_key(der.data(), static_cast<std::uint32_t>(der.size()), &priv), DER_OK);
  const RSA_PRIVATE_KEY want = private_record(rsa.get(), 2048);
  EXPECT_EQ(std::memcmp(&priv, &want, sizeof priv), 0);
  EXPECT_EQ(g_err_log_count, 0);
}

// The INTEGER codec against OpenSSL's own for positive numbers of every
// length class, top bit set and clear.
TEST(IntegerOracle, EncodingsMatchI2dAndDecodeBack) {
  std::mt19937 rng(1321);
  const std::size_t lengths[] = {1, 2, 3, 126, 127, 128, 129, 254, 255, 256, 257, 300, 65535, 65536};
  for (std::size_t len : lengths) {
    for (std::uint8_t top : {std::uint8_t{0x01}, std::uint8_t{0x7F}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      SCOPED_TRACE(std::to_string(len) + " bytes, top " + std::to_string(top));
      Bytes magnitude(len);
      for (auto &b : magnitude) b = static_cast<std::uint8_t>(rng());
      magnitude[0] = top;

      std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(magnitude.data(), static_cast<int>(len), nullptr),
                                                     BN_free);
      std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> ai(BN_to_ASN1_INTEGER(bn.get(), nullptr),
                                                                     ASN1_INTEGER_free);
      ASSERT_TRUE(ai);
      unsigned char *buf = nullptr;
      const int n = i2d_ASN1_INTEGER(ai.get(), &buf);
      ASSERT_GT(n, 0);
      const Bytes want(buf, buf + n);
      OPENSSL_free(buf);

      DATA_BUFFER der;
      ASSERT_EQ(enc_ASN1_INTEGER(static_cast<std::uint32_t>(len), magnitude.data(), &der), DER_OK);
      EXPECT_EQ(Bytes(der.data, der.data + der.len), want);

      DATA_BUFFER value;
      ASSERT_EQ(dec_ASN1_INTEGER(static_cast<std::uint32_t>(want.size()), want.data(), &value), DER_OK);
      EXPECT_EQ(Bytes(value.data, value.data + value.len), magnitude);
      free_DATA_BUFFER(&value);
      free_DATA_BUFFER(&der);
    }
  }
}

}  // namespace
