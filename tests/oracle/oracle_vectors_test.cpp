// SPDX-License-Identifier: Apache-2.0
// The committed oracle vectors are what GMP and OpenSSL say they are: each
// arithmetic result is recomputed with GMP, each key DER is parsed by
// OpenSSL, compared with its components and re-encoded byte for byte.
// Runs where the oracles exist (the build host); oracle_replay_test
// carries the vectors to the other targets.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "oracle/gmp_oracle.h"
#include "oracle/vectors.h"

// Recomputes stored test vectors and compares. Both tests read a text file into ORACLE_VECTOR
// records and split each record's fields into inputs and expected values. The arithmetic test
// hands the inputs to gmp_results and compares the whole result list; the key test parses the DER
// field with OpenSSL, then compares components, record size and re-encoding. The minimum record
// counts are asserted first, because an unreadable file gives an empty list over which the loops
// would pass without checking anything.
TEST(OracleVectors, ArithmeticResultsAreGmps) {
  auto vs = read_oracle_vectors(oracle_data_path("mp_vectors.txt"));
  ASSERT_GT(vs.size(), 300u);
  for (const ORACLE_VECTOR &v : vs) {
    const std::size_t inputs = oracle_input_count(v.op);
    ASSERT_NE(inputs, 0u) << "line " << v.line << ": unknown operation " << v.op;
    // Strictly more fields than inputs, so at least one expected result is left and both ranges
    // below stay inside the vector.
    ASSERT_GT(v.fields.size(), inputs) << "line " << v.line;
    std::vector<std::string> in(v.fields.begin(), v.fields.begin() + static_cast<std::ptrdiff_t>(inputs));
    std::vector<std::string> want(v.fields.begin() + static_cast<std::ptrdiff_t>(inputs), v.fields.end());
    EXPECT_EQ(gmp_results(v.op, in), want) << "line " << v.line;
  }
}

namespace {

std::string bn_hex(const EVP_PKEY *key, const char *name) {
  // A null pointer makes OpenSSL allocate the number, which is then freed here. The "?" for a
  // failed lookup can equal no hexadecimal field.
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return "?";
  std::vector<std::uint8_t> b(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, b.data());
  BN_free(bn);
  return to_hex(b.data(), b.size());
}

}  // namespace

TEST(OracleVectors, KeyDerIsOpenSslsEncodingOfTheComponents) {
  auto vs = read_oracle_vectors(oracle_data_path("der_vectors.txt"));
  ASSERT_GE(vs.size(), 2u);
  const char *names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  for (const ORACLE_VECTOR &v : vs) {
    const bool priv = v.op == "priv";
    ASSERT_TRUE(priv || v.op == "pub") << "line " << v.line;
    const std::size_t components = priv ? 8 : 2;
    // Field 0 is the bit count, then come the components, then the DER. A pub record has 2 + 2 = 4
    // fields with its DER in field 3, a priv record 10 with its DER in field 9.
    ASSERT_EQ(v.fields.size(), components + 2) << "line " << v.line;
    std::vector<std::uint8_t> der = v.bytes(components + 1);
    const unsigned char *p = der.data();
    EVP_PKEY *key = priv ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()))
                         : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(key, nullptr) << "line " << v.line;
    // The parser moves p past what it consumed, so this fails when bytes follow the key.
    EXPECT_EQ(p, der.data() + der.size()) << "line " << v.line;
    for (std::size_t i = 0; i < components; ++i) EXPECT_EQ(bn_hex(key, names[i]), v.fields[1 + i]) << "line " << v.line;
    const unsigned bits = static_cast<unsigned>(EVP_PKEY_get_bits(key));
    EXPECT_EQ(v.count(0), priv ? private_record_bits(bits) : public_record_bits(bits)) << "line " << v.line;
    // With a null buffer pointer OpenSSL allocates the output, to be released with OPENSSL_free.
    unsigned char *again = nullptr;
    int len = priv ? i2d_PrivateKey(key, &again) : i2d_PublicKey(key, &again);
    ASSERT_GT(len, 0);
    EXPECT_EQ(to_hex(again, static_cast<std::size_t>(len)), v.fields[components + 1]) << "line " << v.line;
    OPENSSL_free(again);
    EVP_PKEY_free(key);
  }
}
