// SPDX-License-Identifier: Apache-2.0
// The key-file layer against files that OpenSSL writes: every form and
// syntax a recipient key comes in, and the files a user may give by
// mistake.  The expected PKCS#1 DER comes from OpenSSL's i2d_PublicKey and
// i2d_PrivateKey.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "cli/key_files.h"
#include "cli/openssl_rsa.h"
#include "support/openssl_keys.h"

namespace {

using Buf = std::vector<std::uint8_t>;

// Takes over the BIO. BIO_get_mem_data gives a pointer into the BIO's own memory and not a copy,
// so the bytes have to be in `out` before BIO_free; the caller must not touch the BIO afterwards.
Buf bio_contents(BIO *bio) {
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  Buf out(data, data + n);
  BIO_free(bio);
  return out;
}

// OpenSSL's own encoding of a key: type "DER" or "PEM", structure
// "type-specific" (PKCS#1), "SubjectPublicKeyInfo" or "PrivateKeyInfo".
Buf encode(EVP_PKEY *key, int selection, const char *type, const char *structure) {
  OSSL_ENCODER_CTX *ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, type, structure, nullptr);
  // With a null `data`, OSSL_ENCODER_to_data allocates the buffer itself and sets `len`. The bytes
  // are copied into a Buf, and the OpenSSL buffer goes back through OPENSSL_free.
  unsigned char *data = nullptr;
  size_t len = 0;
  EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &len), 1) << type << " " << structure;
  OSSL_ENCODER_CTX_free(ctx);
  Buf out(data, data + len);
  OPENSSL_free(data);
  return out;
}

// A PKCS#8 file encrypted under "passphrase", as PEM or as DER. The length 10 counts the letters
// without the terminating zero; the passphrase is handed over directly, so the callback and its
// argument stay null. The tests that decrypt these files must give the same ten bytes.
Buf encrypted_pkcs8(EVP_PKEY *key, bool pem) {
  BIO *bio = BIO_new(BIO_s_mem());
  char pass[] = "passphrase";
  if (pem) {
    EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_128_cbc(), pass, 10, nullptr, nullptr), 1);
  } else {
    EXPECT_EQ(i2d_PKCS8PrivateKey_bio(bio, key, EVP_aes_128_cbc(), pass, 10, nullptr, nullptr), 1);
  }
  return bio_contents(bio);
}

// The older PEM encryption, where the cipher and its IV stand in header lines above the base64
// text. Those headers exist in PEM alone, so unlike encrypted_pkcs8 there is no DER variant to ask
// for.
Buf encrypted_traditional(EVP_PKEY *key) {
  BIO *bio = BIO_new(BIO_s_mem());
  unsigned char pass[] = "passphrase";
  EXPECT_EQ(PEM_write_bio_PrivateKey_traditional(bio, key, EVP_aes_128_cbc(), pass, 10, nullptr, nullptr), 1);
  return bio_contents(bio);
}

Buf text(std::string_view s) { return Buf(s.begin(), s.end()); }

// Takes `a` by value, so the bytes are appended to a copy or to a moved temporary and the caller's
// own buffer does not change.
Buf concat(Buf a, const Buf &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An RSA public key from its numbers alone, whatever they are.
EVP_PKEY *rsa_public_of(const BIGNUM *n, const BIGNUM *e) {
  // The numbers are not checked here, which lets the tests build keys that no generator would
  // give. Ownership of the key leaves the smart pointer, so the caller has to call EVP_PKEY_free.
  pkey_ptr key = pkey_from_numbers({n, e});
  EXPECT_NE(key, nullptr);
  return key.release();
}

// n = 2^(bits-1) + 1, e = 65537: a modulus that is too small to generate or
// slow to, for the size checks (which come before any check of the numbers).
EVP_PKEY *rsa_public_of_bits(int bits) {
  BIGNUM *n = BN_new();
  BIGNUM *e = BN_new();
  // For bits = 384, bits 383 and 0 are set: the top one fixes the size at exactly 384 bits, the
  // bottom one makes the number odd.
  BN_set_bit(n, bits - 1);
  BN_set_bit(n, 0);
  BN_set_word(e, 65537);
  EVP_PKEY *key = rsa_public_of(n, e);
  BN_free(n);
  BN_free(e);
  return key;
}

// The same key as the original, with its private exponent changed: it
// still decodes, but its numbers no longer agree.
Buf pkcs1_with_bad_exponent(EVP_PKEY *key) {
  // The order matters twice: index 2 must be the private exponent, which is changed below, and
  // pkey_from_numbers gets the numbers in this same order.
  const char *names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  bn_ptr numbers[std::size(names)];
  for (std::size_t i = 0; i < std::size(names); ++i) {
    numbers[i] = pkey_bn(key, names[i]);
    EXPECT_NE(numbers[i], nullptr) << names[i];
  }
  // The private exponent d is the inverse of e modulo an even number and therefore odd; d + 2 is
  // still odd and about as large, so the key encodes as before. But e(d + 2) is 1 + 2e and no
  // longer 1 modulo that number, while the primes and the CRT values stay as they were.
  BN_add_word(numbers[2].get(), 2);
  const pkey_ptr bad = pkey_from_numbers({numbers[0].get(), numbers[1].get(), numbers[2].get(), numbers[3].get(),
                                          numbers[4].get(), numbers[5].get(), numbers[6].get(), numbers[7].get()});
  EXPECT_NE(bad, nullptr);
  return private_der(bad.get());
}

// The keys are made once for the whole suite and shared by its tests through static pointers. A
// test must therefore neither free nor alter them; what it needs in another shape it encodes or
// builds anew.
class KeyFilesTest : public testing::Test {
 protected:
  // The raw pointers own the keys until TearDownTestSuite. The 2056-bit key has a modulus of 257
  // bytes, one more than the largest size taken. The 384- and 1536-bit keys are bare public
  // numbers, enough for public-key files, whereas the 640-bit key is really generated because it
  // is used as a private-key file.
  static void SetUpTestSuite() {
    rsa1024_ = generate_rsa(1024).release();
    rsa2048_ = generate_rsa(2048).release();
    rsa2056_ = generate_rsa(2056).release();
    rsa_3primes_ = generate_rsa(1024, 3).release();
    rsa384_public_ = rsa_public_of_bits(384);
    rsa1536_public_ = rsa_public_of_bits(1536);
    rsa640_ = generate_rsa(640).release();
    ec_ = EVP_EC_gen("P-256");
  }
  // A key added to the fixture must be added to this list too, or it leaks. EVP_PKEY_free accepts
  // null, so a key that could not be made does no harm here.
  static void TearDownTestSuite() {
    for (EVP_PKEY *k : {rsa1024_, rsa2048_, rsa2056_, rsa_3primes_, rsa384_public_, rsa1536_public_, rsa640_, ec_}) {
      EVP_PKEY_free(k);
    }
  }

  static EVP_PKEY *rsa1024_, *rsa2048_, *rsa2056_, *rsa_3primes_, *rsa384_public_, *rsa1536_public_, *rsa640_, *ec_;
};

// Static members need this definition outside the class. Having static storage, they start as null
// before SetUpTestSuite runs.
EVP_PKEY *KeyFilesTest::rsa1024_, *KeyFilesTest::rsa2048_, *KeyFilesTest::rsa2056_, *KeyFilesTest::rsa_3primes_,
    *KeyFilesTest::rsa384_public_, *KeyFilesTest::rsa1536_public_, *KeyFilesTest::rsa640_, *KeyFilesTest::ec_;

// A file the reader must accept, with what it must report about it. The contents are functions, so
// a file is encoded when its case runs; the lambdas capture the test's locals by reference and
// must not outlive the test.
struct GOOD_CASE {
  const char *name;
  std::function<Buf()> file;
  KEY_FORM form;
  KEY_SYNTAX syntax;
  std::function<Buf()> pkcs1;  // what the reader must give
  int bits;
};

// A file the reader must refuse. The error is compared as a whole string, so a change of wording
// in the reader has to be made here as well. The messages begin with "is" or "holds" and do not
// name the file.
struct BAD_CASE {
  const char *name;
  std::function<Buf()> file;
  std::string error;
};

// Whatever the form and syntax of the file, the reader must give the same PKCS#1 DER, so the
// expected bytes come from public_der of the key and not from the file.
TEST_F(KeyFilesTest, ReadsRecipientPublicKeysInEveryFormAndSyntax) {
  const int pub = EVP_PKEY_PUBLIC_KEY;
  auto k = rsa1024_;
  const GOOD_CASE cases[] = {
      {"PKCS#1 DER", [&] { return encode(k, pub, "DER", "type-specific"); }, KEY_FORM::DER, KEY_SYNTAX::PKCS1,
       [&] { return public_der(k); }, 1024},
      {"PKCS#1 PEM", [&] { return encode(k, pub, "PEM", "type-specific"); }, KEY_FORM::PEM, KEY_SYNTAX::PKCS1,
       [&] { return public_der(k); }, 1024},
      {"SPKI DER", [&] { return encode(k, pub, "DER", "SubjectPublicKeyInfo"); }, KEY_FORM::DER, KEY_SYNTAX::SPKI,
       [&] { return public_der(k); }, 1024},
      {"SPKI PEM", [&] { return encode(k, pub, "PEM", "SubjectPublicKeyInfo"); }, KEY_FORM::PEM, KEY_SYNTAX::SPKI,
       [&] { return public_der(k); }, 1024},
      // Text before the block, as some tools write it, is skipped.
      {"SPKI PEM after text",
       [&] { return concat(text("subject=CN=recipient\n"), encode(k, pub, "PEM", "SubjectPublicKeyInfo")); },
       KEY_FORM::PEM, KEY_SYNTAX::SPKI, [&] { return public_der(k); }, 1024},
      // The largest modulus the library takes.
      {"2048 bits", [&] { return encode(rsa2048_, pub, "PEM", "SubjectPublicKeyInfo"); }, KEY_FORM::PEM,
       KEY_SYNTAX::SPKI, [&] { return public_der(rsa2048_); }, 2048},
  };
  for (const GOOD_CASE &c : cases) {
    wiped_bytes der;
    KEY_FILE_INFO info;
    std::string error;
    const Buf file = c.file();
    // ASSERT and not EXPECT: after a failed read, `der` and `info` hold nothing worth comparing,
    // and `error` says why.
    ASSERT_TRUE(read_recipient_public_key(file, der, info, error)) << c.name << ": " << error;
    EXPECT_EQ(Buf(der.begin(), der.end()), c.pkcs1()) << c.name;
    EXPECT_EQ(info.form, c.form) << c.name;
    EXPECT_EQ(info.syntax, c.syntax) << c.name;
    EXPECT_EQ(info.bits, c.bits) << c.name;
  }
}

// The counterpart for private keys. With the key-pair selection, "type-specific" gives a PKCS#1
// RSAPrivateKey, and PKCS#8 files too must come out as that structure.
TEST_F(KeyFilesTest, ReadsRecipientPrivateKeysInEveryFormAndSyntax) {
  const int pair = EVP_PKEY_KEYPAIR;
  auto k = rsa1024_;
  const GOOD_CASE cases[] = {
      {"PKCS#1 DER", [&] { return encode(k, pair, "DER", "type-specific"); }, KEY_FORM::DER, KEY_SYNTAX::PKCS1,
       [&] { return private_der(k); }, 1024},
      {"PKCS#1 PEM", [&] { return encode(k, pair, "PEM", "type-specific"); }, KEY_FORM::PEM, KEY_SYNTAX::PKCS1,
       [&] { return private_der(k); }, 1024},
      {"PKCS#8 DER", [&] { return encode(k, pair, "DER", "PrivateKeyInfo"); }, KEY_FORM::DER, KEY_SYNTAX::PKCS8,
       [&] { return private_der(k); }, 1024},
      {"PKCS#8 PEM", [&] { return encode(k, pair, "PEM", "PrivateKeyInfo"); }, KEY_FORM::PEM, KEY_SYNTAX::PKCS8,
       [&] { return private_der(k); }, 1024},
      // A file with the public key after the private one, as a user may
      // keep them: the private block is the one taken.
      {"PKCS#8 PEM beside its public key",
       [&] {
         // The public block is passed over, not counted as a second key; compare the "two keys"
         // case of the public-key test, where two public blocks in one file are an error.
         return concat(encode(k, pair, "PEM", "PrivateKeyInfo"),
                       encode(k, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo"));
       },
       KEY_FORM::PEM, KEY_SYNTAX::PKCS8, [&] { return private_der(k); }, 1024},
  };
  for (const GOOD_CASE &c : cases) {
    wiped_bytes der;
    KEY_FILE_INFO info;
    std::string error;
    const Buf file = c.file();
    ASSERT_TRUE(read_recipient_private_key(file, der, info, error)) << c.name << ": " << error;
    EXPECT_EQ(Buf(der.begin(), der.end()), c.pkcs1()) << c.name;
    EXPECT_EQ(info.form, c.form) << c.name;
    EXPECT_EQ(info.syntax, c.syntax) << c.name;
    EXPECT_EQ(info.bits, c.bits) << c.name;
  }
}

// Each file has one fault, and the reader must name that fault rather than report a general
// failure. The wrong-kind cases (a private key, an EC key, a certificate label) check that the
// content is recognised before it is refused.
TEST_F(KeyFilesTest, NamesWhatIsWrongWithAPublicKeyFile) {
  const int pub = EVP_PKEY_PUBLIC_KEY;
  auto k = rsa1024_;
  const BAD_CASE cases[] = {
      {"empty", [] { return Buf{}; }, "is empty"},
      {"text", [] { return text("hello\n"); }, "is neither DER nor PEM"},
      {"trailing byte", [&] { return concat(encode(k, pub, "DER", "type-specific"), Buf{0x00}); },
       "is not an RSA public key in PKCS#1 or SubjectPublicKeyInfo DER"},
      {"truncated",
       [&] {
         // Without its last byte the file is one byte shorter than the outer SEQUENCE's length
         // says.
         Buf b = encode(k, pub, "DER", "SubjectPublicKeyInfo");
         b.resize(b.size() - 1);
         return b;
       },
       "is not an RSA public key in PKCS#1 or SubjectPublicKeyInfo DER"},
      {"private PKCS#1 DER", [&] { return private_der(k); }, "holds an RSA private key, not an RSA public key"},
      {"private PKCS#8 PEM", [&] { return encode(k, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo"); },
       "holds an RSA private key, not an RSA public key"},
      {"EC key", [&] { return encode(ec_, pub, "PEM", "SubjectPublicKeyInfo"); },
       "holds a key of type EC; only RSA (rsaEncryption) keys are taken"},
      {"too large", [&] { return encode(rsa2056_, pub, "DER", "SubjectPublicKeyInfo"); },
       "holds a 2056-bit RSA key; the library takes 512-, 768-, 1024- and 2048-bit keys (moduli of 64, 96, 128 or 256 bytes)"},
      {"too small", [&] { return encode(rsa384_public_, pub, "PEM", "type-specific"); },
       "holds a 384-bit RSA key; the library takes 512-, 768-, 1024- and 2048-bit keys (moduli of 64, 96, 128 or 256 bytes)"},
      // Between the sizes: a transfer to it could never be recovered.
      {"1536 bits", [&] { return encode(rsa1536_public_, pub, "DER", "SubjectPublicKeyInfo"); },
       "holds a 1536-bit RSA key; the library takes 512-, 768-, 1024- and 2048-bit keys (moduli of 64, 96, 128 or 256 bytes)"},
      {"certificate label", [] { return text("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"); },
       "holds a PEM 'CERTIFICATE' block that is not an X.509 certificate"},
      {"bad base64", [] { return text("-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n"); },
       "holds a damaged PEM block"},
      {"no end line", [] { return text("-----BEGIN PUBLIC KEY-----\nAAAA\n"); }, "holds a damaged PEM block"},
      // The label says PKCS#1 but the content is SubjectPublicKeyInfo.
      {"wrong label",
       [&] {
         // Both lines have to be relabelled: with a BEGIN and an END that differ, the PEM block
         // itself would be malformed, and the case would not reach the decoding of its content.
         // The counts 16 and 14 are the lengths of "BEGIN PUBLIC KEY" and "END PUBLIC KEY".
         Buf spki = encode(k, pub, "PEM", "SubjectPublicKeyInfo");
         std::string s(spki.begin(), spki.end());
         s.replace(s.find("BEGIN PUBLIC KEY"), 16, "BEGIN RSA PUBLIC KEY");
         s.replace(s.find("END PUBLIC KEY"), 14, "END RSA PUBLIC KEY");
         return text(s);
       },
       "holds a PEM 'RSA PUBLIC KEY' block that does not decode"},
      {"two keys",
       [&] {
         // The two keys differ in size, label and syntax, so the refusal cannot depend on the
         // blocks being alike.
         return concat(encode(k, pub, "PEM", "SubjectPublicKeyInfo"), encode(rsa2048_, pub, "PEM", "type-specific"));
       },
       "holds more than one public key"},
  };
  for (const BAD_CASE &c : cases) {
    // Marker values for the outputs: a refused file must leave both `der` and `info` as the caller
    // had them. No key has -1 bits, so a size written before the refusal would show.
    wiped_bytes der = bytes_of("untouched");
    KEY_FILE_INFO info;
    info.bits = -1;
    std::string error;
    const Buf file = c.file();
    EXPECT_FALSE(read_recipient_public_key(file, der, info, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(der, bytes_of("untouched")) << c.name;
    EXPECT_EQ(info.bits, -1) << c.name;
  }
}

// OpenSSL's public-key check on a recipient key of a size the library
// takes: whatever is enciphered for a prime "modulus" is deciphered with
// the public key alone, and a modulus with a small factor or an even
// exponent is no RSA key either.
TEST_F(KeyFilesTest, RefusesRecipientKeysThatFailOpenSslsPublicCheck) {
  BN_CTX *bn = BN_CTX_new();
  // Each number made through this lambda, directly or by `prime`, belongs to the test and must be
  // in the list freed at its end.
  auto number = [] { return BN_new(); };
  auto prime = [&](int bits) {
    BIGNUM *p = number();
    EXPECT_EQ(BN_generate_prime_ex(p, bits, 0, nullptr, nullptr, nullptr), 1);
    return p;
  };
  // The sizes are chosen for the products. A generated prime has its top two bits set, so it is at
  // least 3/4 of 2^bits: two of 256 bits multiply to at least 9/16 of 2^512, which still has 512
  // bits, and three times one of 510 bits is at least 9/16 of 2^512 as well.
  BIGNUM *p256 = prime(256), *q256 = prime(256), *p512 = prime(512), *p510 = prime(510), *p1024 = prime(1024);
  BIGNUM *product = number(), *small_factor = number(), *square = number(), *even = number();
  BN_mul(product, p256, q256, bn);              // a genuine 512-bit modulus
  // BN_mul_word works in place and BN_copy returns its destination, so the copy is multiplied and
  // p510 stays prime.
  BN_mul_word(BN_copy(small_factor, p510), 3);  // 3 p: 512 bits
  BN_sqr(square, p256, bn);                     // p^2: 512 bits (p has its top two bits set)
  BN_set_bit(even, 511);
  BN_set_bit(even, 1);  // 2^511 + 2
  // 65536 is the even exponent. 1 is odd but leaves a message as it was, so being odd is not
  // enough for an exponent to be taken.
  BIGNUM *e65537 = number(), *e3 = number(), *e65536 = number(), *e1 = number();
  BN_set_word(e65537, 65537);
  BN_set_word(e3, 3);
  BN_set_word(e65536, 65536);
  BN_set_word(e1, 1);

  // One message serves all the modulus faults, the negative modulus at the end included, so the
  // case names are what tells them apart when a check fails.
  const std::string modulus =
      "holds an RSA public key that fails OpenSSL's public-key check: its modulus is "
      "negative, even, prime, a prime power or has a small factor";
  const std::string exponent =
      "holds an RSA public key that fails OpenSSL's public-key check: its public exponent is even or 1";
  // Holds borrowed pointers: the same number may stand in several cases, and the test frees each
  // one once after the loop.
  struct CASE {
    const char *name;
    const BIGNUM *n, *e;
    std::string error;  // empty: taken
  };
  // One number is wrong at a time: a bad modulus comes with the exponent 65537, and a bad exponent
  // with the genuine product of two primes. The message then shows which check refused the key.
  const CASE cases[] = {
      {"a product of two primes", product, e65537, ""},
      {"exponent 3", product, e3, ""},  // small odd exponents stay acceptable
      {"a 512-bit prime", p512, e65537, modulus},
      {"a 1024-bit prime", p1024, e65537, modulus},
      {"a small factor", small_factor, e65537, modulus},
      {"a prime's square", square, e65537, modulus},
      {"even", even, e65537, modulus},
      {"exponent 65536", product, e65536, exponent},
      {"exponent 1", product, e1, exponent},
  };
  for (const CASE &c : cases) {
    // Each modulus is of a size the library takes, so that the size check
    // lets it through to the public-key check.
    ASSERT_TRUE(BN_num_bits(c.n) == 512 || BN_num_bits(c.n) == 1024) << c.name << ": " << BN_num_bits(c.n);
    EVP_PKEY *key = rsa_public_of(c.n, c.e);
    ASSERT_NE(key, nullptr) << c.name;
    const Buf file = encode(key, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo");
    wiped_bytes der = bytes_of("untouched");
    KEY_FILE_INFO info;
    std::string error;
    // The result is kept because it also decides what `der` must hold: the key's own PKCS#1 DER
    // when taken, the marker when refused.
    const bool taken = read_recipient_public_key(file, der, info, error);
    EXPECT_EQ(taken, c.error.empty()) << c.name << ": " << error;
    EXPECT_EQ(error, c.error) << c.name;
    if (taken) {
      EXPECT_EQ(Buf(der.begin(), der.end()), public_der(key)) << c.name;
    } else {
      EXPECT_EQ(der, bytes_of("untouched")) << c.name;
    }
    EVP_PKEY_free(key);
  }
  // A negative modulus (a DER INTEGER whose first bit is set) is no key.
  // Its 64 content bytes would make a 512-bit modulus.
  Buf negative = {0x30, 0x47, 0x02, 0x40};
  // 1 + 62 + 1 bytes fill the 64 (0x40) that the INTEGER's length promises. The first, 0x80, has
  // its top bit set with no zero byte before it, which makes the number negative. With the
  // INTEGER's two header bytes and the five of the exponent, the SEQUENCE holds 2 + 64 + 5 = 71
  // bytes, its 0x47.
  negative.push_back(0x80);
  negative.insert(negative.end(), 62, 0x01);
  negative.push_back(0x01);
  negative.insert(negative.end(), {0x02, 0x03, 0x01, 0x00, 0x01});
  wiped_bytes der = bytes_of("untouched");
  KEY_FILE_INFO info;
  std::string error;
  EXPECT_FALSE(read_recipient_public_key(negative, der, info, error));
  EXPECT_EQ(error, modulus);
  EXPECT_EQ(der, bytes_of("untouched"));

  for (BIGNUM *b : {p256, q256, p512, p510, p1024, product, small_factor, square, even, e65537, e3, e65536, e1}) {
    BN_free(b);
  }
  BN_CTX_free(bn);
}

// Encrypted files (written by OpenSSL with the passphrase "passphrase")
// are decrypted with what the source gives, which is asked once and only
// for them.
TEST_F(KeyFilesTest, DecryptsEncryptedPrivateKeysWithThePassphraseSource) {
  auto k = rsa1024_;
  struct CASE {
    const char *name;
    std::function<Buf()> file;
    KEY_FORM form;
    KEY_SYNTAX syntax;
  };
  const CASE cases[] = {
      {"encrypted PKCS#8 PEM", [&] { return encrypted_pkcs8(k, true); }, KEY_FORM::PEM, KEY_SYNTAX::PKCS8},
      {"encrypted PKCS#8 DER", [&] { return encrypted_pkcs8(k, false); }, KEY_FORM::DER, KEY_SYNTAX::PKCS8},
      {"encrypted traditional PEM", [&] { return encrypted_traditional(k); }, KEY_FORM::PEM, KEY_SYNTAX::PKCS1},
  };
  for (const CASE &c : cases) {
    const Buf file = c.file();
    int asked = 0;
    // Captured by reference: changing this string later changes what the same source answers at
    // the next read.
    std::string given = "passphrase";
    // The source fills the buffer it is handed and returns true; the bytes are the passphrase
    // alone, with no terminating zero. The reader gets a pointer to the source, so it must live
    // until the read returns.
    const passphrase_source source = [&](passphrase_buffer &p, std::string &) {
      ++asked;
      p.assign(given.begin(), given.end());
      return true;
    };
    wiped_bytes der;
    KEY_FILE_INFO info;
    std::string error;
    ASSERT_TRUE(read_recipient_private_key(file, der, info, error, &source)) << c.name << ": " << error;
    EXPECT_EQ(Buf(der.begin(), der.end()), private_der(k)) << c.name;
    // Checked before the second read below, which uses the same source and would raise the count
    // again.
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_TRUE(info.encrypted) << c.name;
    EXPECT_EQ(info.form, c.form) << c.name;
    EXPECT_EQ(info.syntax, c.syntax) << c.name;

    // Differs from the right passphrase in the case of one letter, so a passphrase that is near
    // but wrong must fail too.
    given = "Passphrase";
    der = bytes_of("untouched");
    EXPECT_FALSE(read_recipient_private_key(file, der, info, error, &source)) << c.name;
    // Without an authentication tag, a wrong passphrase shows only as bad padding or as content
    // that does not decode, just as damage would, so the message names both.
    EXPECT_EQ(error, "holds an encrypted private key that does not decrypt with the passphrase given (or is damaged)")
        << c.name;
    EXPECT_EQ(der, bytes_of("untouched")) << c.name;

    // A source that cannot give a passphrase returns false and puts the reason in its second
    // argument; the reader must carry that reason to the end of its own message.
    const passphrase_source failing = [](passphrase_buffer &, std::string &why) {
      why = "no terminal";
      return false;
    };
    EXPECT_FALSE(read_recipient_private_key(file, der, info, error, &failing)) << c.name;
    EXPECT_EQ(error, "holds an encrypted private key, and its passphrase was not had: no terminal") << c.name;
  }
  // A clear key never asks.
  int asked = 0;
  // Returns false, so a reader that asked without need would show it in the count and might fail
  // the read as well.
  const passphrase_source counting = [&](passphrase_buffer &, std::string &) {
    ++asked;
    return false;
  };
  wiped_bytes der;
  KEY_FILE_INFO info;
  std::string error;
  EXPECT_TRUE(
      read_recipient_private_key(encode(k, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo"), der, info, error, &counting));
  EXPECT_FALSE(info.encrypted);
  EXPECT_EQ(asked, 0);
}

// These reads leave out the last argument, the passphrase source, so encrypted files must be
// recognised and refused without any attempt to decrypt them.
TEST_F(KeyFilesTest, NamesWhatIsWrongWithAPrivateKeyFile) {
  auto k = rsa1024_;
  // Without a passphrase source an encrypted key is refused, whatever its form.
  const std::string encrypted = "holds an encrypted private key and no passphrase source was given";
  // The three-prime key has 1024 bits, a size that is taken, so the number of its primes is its
  // one fault. 640 bits lies between two accepted sizes: a range check from 512 to 2048 would let
  // it through.
  const BAD_CASE cases[] = {
      {"empty", [] { return Buf{}; }, "is empty"},
      {"public PKCS#1 DER", [&] { return public_der(k); }, "holds an RSA public key, not an RSA private key"},
      {"public SPKI PEM", [&] { return encode(k, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo"); },
       "holds an RSA public key, not an RSA private key"},
      {"encrypted PKCS#8 PEM", [&] { return encrypted_pkcs8(k, true); }, encrypted},
      {"encrypted traditional PEM", [&] { return encrypted_traditional(k); }, encrypted},
      {"encrypted PKCS#8 DER", [&] { return encrypted_pkcs8(k, false); }, encrypted},
      {"trailing byte", [&] { return concat(private_der(k), Buf{0x00}); },
       "is not an RSA private key in PKCS#1 or unencrypted PKCS#8 DER"},
      {"EC key", [&] { return encode(ec_, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo"); },
       "holds a key of type EC; only RSA (rsaEncryption) keys are taken"},
      {"three primes", [&] { return encode(rsa_3primes_, EVP_PKEY_KEYPAIR, "DER", "type-specific"); },
       "holds a multi-prime RSA key; only two-prime keys are taken"},
      {"640 bits", [&] { return encode(rsa640_, EVP_PKEY_KEYPAIR, "DER", "type-specific"); },
       "holds a 640-bit RSA key; the library takes 512-, 768-, 1024- and 2048-bit keys (moduli of 64, 96, 128 or 256 bytes)"},
      {"too large", [&] { return encode(rsa2056_, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo"); },
       "holds a 2056-bit RSA key; the library takes 512-, 768-, 1024- and 2048-bit keys (moduli of 64, 96, 128 or 256 bytes)"},
  };
  for (const BAD_CASE &c : cases) {
    wiped_bytes der = bytes_of("untouched");
    KEY_FILE_INFO info;
    std::string error;
    const Buf file = c.file();
    EXPECT_FALSE(read_recipient_private_key(file, der, info, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(der, bytes_of("untouched")) << c.name;
  }
}

// What the tool writes, OpenSSL reads back: the PEM label and the DER
// inside, in lines of 64 characters (RFC 7468).
TEST_F(KeyFilesTest, WritesKeyFilesThatOpenSslReads) {
  struct CASE {
    KEY_KIND kind;
    Buf der;
    const char *label;
  };
  const CASE cases[] = {
      {KEY_KIND::PUBLIC_KEY, public_der(rsa1024_), "RSA PUBLIC KEY"},
      {KEY_KIND::PRIVATE_KEY, private_der(rsa1024_), "RSA PRIVATE KEY"},
      {KEY_KIND::PRIVATE_KEY, private_der(rsa2048_), "RSA PRIVATE KEY"},
  };
  for (const CASE &c : cases) {
    // The DER form adds nothing: the file is the key's PKCS#1 DER byte for byte.
    const wiped_bytes der_file = key_file_content(c.der, c.kind, KEY_FORM::DER);
    EXPECT_EQ(Buf(der_file.begin(), der_file.end()), c.der);

    const wiped_bytes pem = key_file_content(c.der, c.kind, KEY_FORM::PEM);
    const std::string pem_text(pem.begin(), pem.end());
    // Walks the text line by line, `at` being the start of a line and `next` its newline.
    // "-----BEGIN RSA PUBLIC KEY-----" has 30 characters, so its newline is at 30 and the next
    // line starts at 31; a full base64 line then ends at 95, and 95 - 31 = 64. A last line without
    // a newline fails the ASSERT.
    for (std::size_t at = 0, next; at < pem_text.size(); at = next + 1) {
      next = pem_text.find('\n', at);
      ASSERT_NE(next, std::string::npos);
      EXPECT_LE(next - at, 64u);
    }
    // The BIO reads straight from `pem` without a copy, so `pem` must stay alive and unchanged
    // until BIO_free.
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    char *name = nullptr;
    char *header = nullptr;
    unsigned char *data = nullptr;
    long len = 0;
    // PEM_read_bio allocates the name, the header and the data, all three to be freed by the
    // caller.
    ASSERT_EQ(PEM_read_bio(bio, &name, &header, &data, &len), 1) << c.label;
    EXPECT_STREQ(name, c.label);
    EXPECT_EQ(Buf(data, data + len), c.der);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);

    // And the tool's own reader takes back what it wrote.
    wiped_bytes back;
    KEY_FILE_INFO info;
    std::string error;
    // The kind picks the reader, as each one refuses a key of the other kind.
    const bool ok = c.kind == KEY_KIND::PUBLIC_KEY ? read_recipient_public_key(as_span(pem), back, info, error)
                                                   : read_recipient_private_key(as_span(pem), back, info, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(Buf(back.begin(), back.end()), c.der);
  }
}

TEST_F(KeyFilesTest, ChecksAPrivateKeyAsOpenSslDoes) {
  int bits = 0;
  std::string error;
  EXPECT_TRUE(check_private_key(private_der(rsa2048_), bits, error)) << error;
  EXPECT_EQ(bits, 2048);

  // The key decodes, but its numbers disagree, and this must be told apart from the next case,
  // where the DER is no private key at all. The two have different messages.
  EXPECT_FALSE(check_private_key(pkcs1_with_bad_exponent(rsa1024_), bits, error));
  EXPECT_EQ(error, "is an RSA private key whose numbers are not consistent");
  EXPECT_FALSE(check_private_key(public_der(rsa1024_), bits, error));
  EXPECT_EQ(error, "is not a PKCS#1 RSAPrivateKey DER");

  // The private key comes first, the public key second. In the last line both arguments are the
  // same public key: the moduli agree, yet the answer is false because the first holds no private
  // key.
  EXPECT_TRUE(keys_match(private_der(rsa1024_), public_der(rsa1024_)));
  EXPECT_FALSE(keys_match(private_der(rsa1024_), public_der(rsa2048_)));
  EXPECT_FALSE(keys_match(public_der(rsa1024_), public_der(rsa1024_)));
}

TEST_F(KeyFilesTest, GeneratesRecipientKeyPairs) {
  wiped_bytes pub;
  wiped_bytes priv;
  std::string error;
  // The public key comes out first here, while keys_match takes the private one first. Both are
  // wiped_bytes, so the compiler would not notice a swap.
  ASSERT_TRUE(generate_rsa_key(1024, pub, priv, error)) << error;
  int bits = 0;
  EXPECT_TRUE(check_private_key(as_span(priv), bits, error)) << error;
  EXPECT_EQ(bits, 1024);
  EXPECT_TRUE(keys_match(as_span(priv), as_span(pub)));
}

}  // namespace

namespace {

// OpenSSL's decipherment of an enciphered session key, as the demo checks
// it: a block that OpenSSL enciphered comes back; one longer than the
// modulus does not.
TEST_F(KeyFilesTest, DeciphersAPkcs1Block) {
  const Buf message(16, 0xA5);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa1024_, nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  // A 1024-bit modulus is 128 bytes long, and an enciphered block has that length whatever the
  // message, here 16 bytes. `len` goes in as the room in `block` and comes out as the length
  // written.
  Buf block(128);
  std::size_t len = block.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, block.data(), &len, message.data(), message.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  ASSERT_EQ(len, 128u);

  wiped_bytes got;
  ASSERT_TRUE(rsa_pkcs1_decrypt(private_der(rsa1024_), block, got));
  EXPECT_EQ(Buf(got.begin(), got.end()), message);

  // The first 128 bytes are still a good block, so a decipherment that ignored the surplus byte
  // would succeed. The refusal has to come from the length of 129, and `got` must keep its marker.
  block.push_back(0);
  got = bytes_of("untouched");
  EXPECT_FALSE(rsa_pkcs1_decrypt(private_der(rsa1024_), block, got));
  EXPECT_EQ(got, bytes_of("untouched"));
}

}  // namespace
