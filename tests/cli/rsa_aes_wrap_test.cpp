// SPDX-License-Identifier: Apache-2.0
// The RSA-AES key wrap of export and import: AES-KWP against the published
// vectors of RFC 5649 section 6, the faults that rsa_aes_unwrap tells apart,
// and which unwrapped keys the device's records take, with keys that
// OpenSSL builds (the expected PKCS#1 DER is OpenSSL's i2d_PrivateKey).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "cli/rsa_aes_wrap.h"
#include "support/openssl_keys.h"

namespace {

using Buf = std::vector<std::uint8_t>;

// Takes two digits at a time. The i + 1 bound drops an odd last digit, an empty string gives an
// empty buffer, and a pair with no leading hex digit makes std::stoul throw.
Buf from_hex(const std::string &hex) {
  Buf out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Buf plain(const wiped_bytes &b) { return Buf(b.begin(), b.end()); }
// A view without ownership: the Buf has to outlive it. A temporary argument, as in
// span_of(pkcs8(...)), lasts until the end of the full expression, which covers the call that
// reads it.
std::span<const std::uint8_t> span_of(const Buf &b) { return {b.data(), b.size()}; }

using Key = pkey_ptr;

Buf pkcs8(EVP_PKEY *key) {
  PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(key);
  unsigned char *data = nullptr;
  // With data null on entry, OpenSSL allocates the output itself, so the bytes are copied into out
  // and the block is released with OPENSSL_free.
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &data);
  Buf out(data, data + n);
  OPENSSL_free(data);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

// A consistent 2048-bit key whose primes have 1056 and 992 bits: the
// larger one does not fit the record's 128-byte prime field.
Key unbalanced_key() {
  BN_CTX *bn = BN_CTX_new();
  BIGNUM *p = BN_new(), *q = BN_new(), *n = BN_new(), *e = BN_new(), *d = BN_new(), *p1 = BN_new(), *q1 = BN_new(),
         *phi = BN_new(), *dp = BN_new(), *dq = BN_new(), *qinv = BN_new();
  BN_set_word(e, 65537);
  // A 1056-bit number times a 992-bit one has 2047 or 2048 bits, so the pair is drawn again until
  // the modulus has the full 2048.
  do {
    BN_generate_prime_ex2(p, 1056, 0, nullptr, nullptr, nullptr, bn);
    BN_generate_prime_ex2(q, 992, 0, nullptr, nullptr, nullptr, bn);
    BN_mul(n, p, q, bn);
  } while (BN_num_bits(n) != 2048);
  BN_sub(p1, p, BN_value_one());
  BN_sub(q1, q, BN_value_one());
  BN_mul(phi, p1, q1, bn);
  // The inverse of e modulo phi exists only if the two share no factor; a null result would mean
  // there is no private exponent.
  EXPECT_NE(BN_mod_inverse(d, e, phi, bn), nullptr);
  BN_mod(dp, d, p1, bn);
  BN_mod(dq, d, q1, bn);
  // The CRT coefficient is the inverse of q modulo p, not the other way round, so it depends on
  // which prime counts as the first.
  BN_mod_inverse(qinv, q, p, bn);
  // p, the 1056-bit prime, is passed ahead of q, which is why the refusal expected further down
  // speaks of the first prime.
  Key key = pkey_from_numbers({n, e, d, p, q, dp, dq, qinv});
  EXPECT_NE(key, nullptr);
  for (BIGNUM *b : {p, q, n, e, d, p1, q1, phi, dp, dq, qinv}) BN_clear_free(b);
  BN_CTX_free(bn);
  return key;
}

Key ec_key() { return Key(EVP_EC_gen("P-256")); }

// RFC 5649 section 6: a 192-bit KEK, a 20-byte and a 7-byte key.
const Buf kKek = from_hex("5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8");
struct KWP_VECTOR {
  const char *key;
  const char *wrapped;
};
constexpr KWP_VECTOR KWP_VECTORS[] = {
    {"c37b7e6492584340bed12207808941155068f738", "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
    {"466f7250617369", "afbeb0f07dfbf5419200f2ccb50bb24f"},
};

TEST(AesKwp, PublishedVectors) {
  for (const KWP_VECTOR &v : KWP_VECTORS) {
    SCOPED_TRACE(v.key);
    const Buf key = from_hex(v.key);
    const Buf wrapped = from_hex(v.wrapped);
    wiped_bytes out;
    // The wrap pads to whole 8-byte blocks and adds 8 bytes: 20 bytes become 24 + 8 = 32, and 7
    // become 8 + 8 = 16.
    ASSERT_TRUE(aes_kwp_wrap(span_of(kKek), span_of(key), out));
    EXPECT_EQ(plain(out), wrapped);
    // out still holds the wrapped bytes here, so the unwrap has to replace its contents, not
    // append to them.
    ASSERT_TRUE(aes_kwp_unwrap(span_of(kKek), span_of(wrapped), out));
    EXPECT_EQ(plain(out), key);
  }
}

// The integrity check: one flipped bit anywhere, a wrong KEK, a length that
// no wrap has.
TEST(AesKwp, DamagedInputsFailTheIntegrityCheck) {
  const Buf wrapped = from_hex(KWP_VECTORS[0].wrapped);
  wiped_bytes out;
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    Buf bad = wrapped;
    bad[i] ^= 0x01;
    EXPECT_FALSE(aes_kwp_unwrap(span_of(kKek), span_of(bad), out)) << "byte " << i;
    EXPECT_TRUE(out.empty());
  }
  Buf other_kek = kKek;
  other_kek[0] ^= 0x80;
  EXPECT_FALSE(aes_kwp_unwrap(span_of(other_kek), span_of(wrapped), out));
  // 0 and 8 are below the 16-byte minimum of a wrap, while 15 and 17 are not multiples of 8.
  // std::min keeps first() within the buffer.
  for (std::size_t len : {std::size_t{0}, std::size_t{8}, std::size_t{15}, std::size_t{17}}) {
    EXPECT_FALSE(aes_kwp_unwrap(span_of(kKek), span_of(wrapped).first(std::min(len, wrapped.size())), out)) << len;
  }
  EXPECT_FALSE(aes_kwp_wrap(span_of(kKek), {}, out)) << "RFC 5649 wraps one byte at least";
}

class RsaAesWrap : public ::testing::Test {
 protected:
  // One wrapping key serves the whole suite, which spares a 2048-bit generation per test.
  // release() hands ownership to the raw static pointer, and TearDownTestSuite frees it.
  static void SetUpTestSuite() { wrapping_ = generate_rsa(2048).release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(wrapping_); }
  static EVP_PKEY *wrapping_;
};
EVP_PKEY *RsaAesWrap::wrapping_ = nullptr;

TEST_F(RsaAesWrap, RoundTripsWithEachHashAndAesSize) {
  const Key key = generate_rsa(1024);
  const Buf p8 = pkcs8(key.get());
  const Buf pub = public_der(wrapping_);
  const Buf priv = private_der(wrapping_);
  for (OAEP_HASH hash : {OAEP_HASH::SHA1, OAEP_HASH::SHA256}) {
    for (int aes_bits : {128, 256}) {
      SCOPED_TRACE(std::string(oaep_hash_name(hash)) + " AES-" + std::to_string(aes_bits));
      wiped_bytes wrapped;
      std::string error;
      ASSERT_TRUE(rsa_aes_wrap(span_of(pub), hash, aes_bits, span_of(p8), wrapped, error)) << error;
      // The OAEP block is as long as the 2048-bit modulus, 256 bytes. A PKCS#8 of 634 bytes, for
      // example, would add 640 + 8, giving 904 in all.
      EXPECT_EQ(wrapped.size(), 256 + (p8.size() + 7) / 8 * 8 + 8);
      wiped_bytes back;
      ASSERT_EQ(rsa_aes_unwrap(span_of(priv), hash, as_span(wrapped), back, error), UNWRAP_FAULT::NONE) << error;
      EXPECT_EQ(plain(back), p8);
      const OAEP_HASH other = hash == OAEP_HASH::SHA1 ? OAEP_HASH::SHA256 : OAEP_HASH::SHA1;
      // back holds the key from the successful unwrap above, so the check after this call shows
      // that a failure clears old output too.
      EXPECT_EQ(rsa_aes_unwrap(span_of(priv), other, as_span(wrapped), back, error), UNWRAP_FAULT::OAEP);
      EXPECT_TRUE(back.empty());
    }
  }
}

TEST_F(RsaAesWrap, UnwrapTellsItsFaultsApart) {
  const Buf p8 = pkcs8(generate_rsa(1024).get());
  const Buf pub = public_der(wrapping_);
  const Buf priv = private_der(wrapping_);
  wiped_bytes made;
  std::string error;
  ASSERT_TRUE(rsa_aes_wrap(span_of(pub), OAEP_HASH::SHA256, 256, span_of(p8), made, error));
  const Buf wrapped = plain(made);

  // An OAEP block that holds 20 bytes, not an AES key.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, wrapping_, nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()), 1);
  // AES keys have 16, 24 or 32 bytes, so a 20-byte payload decrypts correctly under OAEP and can
  // only be refused as a key.
  const Buf twenty(20, 0x5a);
  Buf odd_block(256);
  std::size_t len = odd_block.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, odd_block.data(), &len, twenty.data(), twenty.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  Buf odd_key = odd_block;
  // The genuine key wrap follows the odd block, so the total length stays valid and the fault lies
  // in the AES key alone.
  odd_key.insert(odd_key.end(), wrapped.begin() + 256, wrapped.end());

  struct CASE {
    const char *name;
    Buf input;
    UNWRAP_FAULT fault;
  };
  const auto flipped = [&](std::size_t at) {
    Buf b = wrapped;
    b[at] ^= 0x40;
    return b;
  };
  // The shortest valid input is 256 + 16 = 272 bytes, so 256 and 264 fail on length, as does a
  // tail that is not a multiple of 8. Dropping exactly 8 bytes keeps the length plausible, and
  // only the integrity check can notice.
  const std::vector<CASE> cases = {
      {"the OAEP block alone", Buf(wrapped.begin(), wrapped.begin() + 256), UNWRAP_FAULT::LENGTH},
      {"one AES block short of the minimum", Buf(wrapped.begin(), wrapped.begin() + 256 + 8), UNWRAP_FAULT::LENGTH},
      {"the key wrap not whole 8-byte blocks", Buf(wrapped.begin(), wrapped.end() - 1), UNWRAP_FAULT::LENGTH},
      {"a flipped byte in the OAEP block", flipped(3), UNWRAP_FAULT::OAEP},
      {"a flipped byte in the key wrap", flipped(256 + 40), UNWRAP_FAULT::INTEGRITY},
      {"the last block of the key wrap dropped", Buf(wrapped.begin(), wrapped.end() - 8), UNWRAP_FAULT::INTEGRITY},
      {"an OAEP block of 20 bytes", odd_key, UNWRAP_FAULT::AES_KEY},
  };
  for (const CASE &c : cases) {
    wiped_bytes out;
    // Cleared so that a message left by an earlier case cannot satisfy the check that this one
    // reports an error.
    error.clear();
    EXPECT_EQ(rsa_aes_unwrap(span_of(priv), OAEP_HASH::SHA256, span_of(c.input), out, error), c.fault) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// Which unwrapped PrivateKeyInfo becomes a key envelope: what the device's
// key records hold, and nothing else.
TEST(DeviceKeyOfPkcs8, TakesOnlyWhatTheRecordsHold) {
  for (int bits : {512, 768, 1024, 2048}) {
    const Key key = generate_rsa(bits);
    wiped_bytes der;
    int got_bits = 0;
    std::string error;
    ASSERT_TRUE(device_key_of_pkcs8(span_of(pkcs8(key.get())), der, got_bits, error)) << bits << ": " << error;
    EXPECT_EQ(plain(der), private_der(key.get())) << bits;
    EXPECT_EQ(got_bits, bits);
  }

  // Zero bytes up to a whole 8-byte block are a wrapping token's own
  // padding (SoftHSM2 pads so); any other tail is refused.
  Key padded_key = generate_rsa(1024);
  Buf base = pkcs8(padded_key.get());
  // The DER length varies between keys. A remainder of 0 would leave no room for padding, and with
  // 7 a single zero byte would complete the block, making the short_of_a_block case valid. The key
  // is replaced along with base because the result is compared with it.
  while (base.size() % 8 == 0 || base.size() % 8 == 7) {
    padded_key = generate_rsa(1024);
    base = pkcs8(padded_key.get());
  }
  Buf zero_padded = base;
  // For a base of 634 bytes this gives 640. The refused variants below would then have 640 bytes
  // ending in 1, 648 bytes, and 635 bytes.
  zero_padded.resize((base.size() + 7) / 8 * 8, 0);
  {
    wiped_bytes der;
    int bits = 0;
    std::string error;
    ASSERT_TRUE(device_key_of_pkcs8(span_of(zero_padded), der, bits, error)) << error;
    EXPECT_EQ(plain(der), private_der(padded_key.get()));
  }
  Buf nonzero_padding = base;
  // Zeros up to the last byte and then a 1 give the same length as the accepted buffer, so only
  // the value of the final byte differs.
  nonzero_padding.resize(zero_padded.size() - 1, 0);
  nonzero_padding.push_back(1);
  Buf whole_zero_block = zero_padded;
  whole_zero_block.resize(zero_padded.size() + 8, 0);
  Buf short_of_a_block = base;
  short_of_a_block.push_back(0);
  struct CASE {
    const char *name;
    Buf pkcs8;
    const char *error;
  };
  const std::vector<CASE> refused = {
      {"a 1536-bit key", pkcs8(generate_rsa(1536).get()), "is a 1536-bit RSA key; the device's key records hold"},
      {"a 3072-bit key", pkcs8(generate_rsa(3072).get()), "is a 3072-bit RSA key"},
      {"a 2048-bit key with a 1056-bit prime", pkcs8(unbalanced_key().get()),
       "has a 1056-bit first prime; the device's key records hold at most 1024 bits"},
      {"a three-prime key", pkcs8(generate_rsa(2048, 3).get()), "is a multi-prime RSA key"},
      {"an EC key", pkcs8(ec_key().get()), "is a key of type EC"},
      {"PKCS#1 where PKCS#8 belongs", private_der(generate_rsa(1024).get()), "is not a PKCS#8 PrivateKeyInfo"},
      {"padding with a nonzero byte", nonzero_padding, "followed by"},
      {"a whole block of zero padding", whole_zero_block, "followed by"},
      {"zero padding short of a whole block", short_of_a_block, "followed by 1 bytes"},
  };
  for (const CASE &c : refused) {
    wiped_bytes der;
    int bits = 0;
    std::string error;
    EXPECT_FALSE(device_key_of_pkcs8(span_of(c.pkcs8), der, bits, error)) << c.name;
    // Each expected text is a fragment, searched for anywhere in the message, so the wording
    // around it may change without breaking the case.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(der.empty()) << c.name;
  }
}

}  // namespace
