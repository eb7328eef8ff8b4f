// SPDX-License-Identifier: Apache-2.0
// The PKCS#1 v1.5 block operations and the raw operations: key checks,
// length limits, the block format on both sides, the random filler and
// its source, and the CRT for either order and size of the primes.  OpenSSL
// is the oracle throughout.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "random/os_random.h"
#include "rsa/pkcs1.h"
#include "status_print.h"
#include "support/openssl_keys.h"

namespace {
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t UNTOUCHED = 0xEE;

Bytes message(std::size_t n) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(0xA0 + i);
  return m;
}

// The caller's output area, larger than any block, and its length.
struct OUT {
  Bytes buf = Bytes(300, UNTOUCHED);
  std::uint32_t len = 0xDEADu;
  bool untouched() const {
    for (auto b : buf)
      if (b != UNTOUCHED) return false;
    return len == 0xDEADu;
  }
  Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + len); }
};

RSA_STATUS encrypt(OUT &out, const Bytes &msg, const RSA_PUBLIC_KEY &key) {
  return rsa_public_encrypt(out.buf.data(), &out.len, msg.data(), static_cast<std::uint32_t>(msg.size()), &key);
}
RSA_STATUS decrypt(OUT &out, const Bytes &ct, const RSA_PRIVATE_KEY &key) {
  return rsa_private_decrypt(out.buf.data(), &out.len, ct.data(), static_cast<std::uint32_t>(ct.size()), &key);
}

// Sources for the operating system's random seam.
std::int32_t failing_source(std::uint8_t *, std::uint32_t) { return 1; }
std::int32_t zero_source(std::uint8_t *out, std::uint32_t len) {
  std::memset(out, 0, len);
  return 0;
}
// Every other byte it gives is 0.
std::int32_t half_zero_source(std::uint8_t *out, std::uint32_t len) {
  static std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < len; ++i, ++count) out[i] = count % 2 == 0 ? 0 : static_cast<std::uint8_t>(count);
  return 0;
}
// Gives zeros on its first call and fails on every later one.
std::uint32_t g_calls = 0;
std::int32_t fails_second_time(std::uint8_t *out, std::uint32_t len) {
  if (g_calls++ > 0) return 1;
  return zero_source(out, len);
}

class Pkcs1 : public ::testing::Test {
 protected:
  void TearDown() override { os_random_set_source(nullptr); }
  const TEST_KEY &key_ = test_key(1024, 65537);
  const RSA_PUBLIC_KEY pub_ = public_record(key_);
  const RSA_PRIVATE_KEY priv_ = private_record(key_, true);
  const std::uint32_t k_ = key_.k;
};

TEST_F(Pkcs1, EncryptedBlockIsTypeTwoWithRandomNonzeroFiller) {
  const Bytes msg = message(16);
  OUT a, b;
  ASSERT_EQ(encrypt(a, msg, pub_), RSA_OK);
  ASSERT_EQ(encrypt(b, msg, pub_), RSA_OK);
  ASSERT_EQ(a.len, 128u);
  ASSERT_EQ(b.len, 128u);
  // The same message under the same key gives another ciphertext.
  EXPECT_NE(a.bytes(), b.bytes());

  const Bytes block_a = raw_private(key_, a.bytes()), block_b = raw_private(key_, b.bytes());
  for (const Bytes *block : {&block_a, &block_b}) {
    EXPECT_EQ((*block)[0], 0x00);
    EXPECT_EQ((*block)[1], 0x02);
    for (std::uint32_t i = 2; i < 111; ++i) EXPECT_NE((*block)[i], 0) << "filler byte " << i;
    EXPECT_EQ((*block)[111], 0x00);
    EXPECT_EQ(Bytes(block->begin() + 112, block->end()), msg);
  }
  EXPECT_NE(Bytes(block_a.begin() + 2, block_a.begin() + 111), Bytes(block_b.begin() + 2, block_b.begin() + 111));

  Bytes got;
  ASSERT_TRUE(openssl_decrypt(key_, a.bytes(), &got));
  EXPECT_EQ(got, msg);
}

TEST_F(Pkcs1, MessageLengthLimits) {
  struct {
    std::uint32_t len;
    RSA_STATUS status;
  } const cases[] = {
      {k_ - 11, RSA_OK},           // 8 filler bytes, the least allowed
      {k_ - 10, RSA_ERR_LEN},      // 7 would be too few
      {0, RSA_OK},                 // k - 3 filler bytes, separator in the last byte
      {0xFFFFFFFFu, RSA_ERR_LEN},  // L + 11 wraps in 32 bits
  };
  const Bytes big = message(k_);
  for (const auto &c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.len));
    OUT out;
    ASSERT_EQ(rsa_public_encrypt(out.buf.data(), &out.len, big.data(), c.len, &pub_), c.status);
    if (c.status != RSA_OK) {
      EXPECT_TRUE(out.untouched());
      continue;
    }
    const Bytes block = raw_private(key_, out.bytes());
    EXPECT_EQ(block[k_ - c.len - 1], 0x00);
    for (std::uint32_t i = 2; i < k_ - c.len - 1; ++i) ASSERT_NE(block[i], 0) << i;
    EXPECT_EQ(Bytes(block.begin() + (k_ - c.len), block.end()), Bytes(big.begin(), big.begin() + c.len));
  }
}

TEST_F(Pkcs1, FillerRedrawsZeroBytesFromTheSource) {
  os_random_set_source(half_zero_source);
  const Bytes msg = message(16);
  OUT out;
  ASSERT_EQ(encrypt(out, msg, pub_), RSA_OK);
  const Bytes block = raw_private(key_, out.bytes());
  for (std::uint32_t i = 2; i < 111; ++i) ASSERT_NE(block[i], 0) << i;
  Bytes got;
  ASSERT_TRUE(openssl_decrypt(key_, out.bytes(), &got));
  EXPECT_EQ(got, msg);
}

TEST_F(Pkcs1, FailingSourceGives1032AndWritesNothing) {
  // The source fails at once; it fails when asked again for the zero bytes
  // of its first answer; it never gives anything but zeros.
  for (os_random_source source : {failing_source, fails_second_time, zero_source}) {
    os_random_set_source(source);
    g_calls = 0;
    OUT out;
    EXPECT_EQ(encrypt(out, message(16), pub_), RSA_ERR_NOT_SEEDED);
    EXPECT_TRUE(out.untouched());
  }
}

TEST_F(Pkcs1, BlockLengthIsTheModulusLengthNotTheSizeClass) {
  // A 768-bit key in size class 1024 (as the public key decoder sets it),
  // and `bits` values that say nothing about the modulus.
  const TEST_KEY &key = test_key(768, 65537);
  for (std::uint32_t bits : {1024u, 0u, 4096u}) {
    RSA_PUBLIC_KEY pub = public_record(key);
    RSA_PRIVATE_KEY priv = private_record(key, true);
    pub.bits = priv.bits = bits;
    OUT ct;
    ASSERT_EQ(encrypt(ct, message(85), pub), RSA_OK);
    EXPECT_EQ(ct.len, 96u);
    OUT out;
    ASSERT_EQ(decrypt(out, ct.bytes(), priv), RSA_OK);
    EXPECT_EQ(out.bytes(), message(85));
    OUT too_long;
    EXPECT_EQ(encrypt(too_long, message(86), pub), RSA_ERR_LEN);
  }
}

TEST_F(Pkcs1, PublicRecordsThatCannotBeKeysAreRefused) {
  struct CASE {
    const char *what;
    void (*spoil)(RSA_PUBLIC_KEY &);
  } const cases[] = {
      {"zero modulus", [](RSA_PUBLIC_KEY &r) { std::memset(r.modulus, 0, sizeof r.modulus); }},
      {"even modulus", [](RSA_PUBLIC_KEY &r) { r.modulus[255] ^= 1; }},
      {"exponent 0", [](RSA_PUBLIC_KEY &r) { std::memset(r.publicExponent, 0, sizeof r.publicExponent); }},
      {"exponent 1",
       [](RSA_PUBLIC_KEY &r) {
         std::memset(r.publicExponent, 0, sizeof r.publicExponent);
         r.publicExponent[255] = 1;
       }},
      {"exponent 2",
       [](RSA_PUBLIC_KEY &r) {
         std::memset(r.publicExponent, 0, sizeof r.publicExponent);
         r.publicExponent[255] = 2;
       }},
      {"exponent 65536", [](RSA_PUBLIC_KEY &r) { r.publicExponent[255] = 0; }},
      {"even exponent of 2048 bits", [](RSA_PUBLIC_KEY &r) { std::memset(r.publicExponent, 0xFE, 256); }},
  };
  const Bytes msg = message(16), block = Bytes(k_, 0x01);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RSA_PUBLIC_KEY r = pub_;
    c.spoil(r);
    OUT out;
    EXPECT_EQ(encrypt(out, msg, r), RSA_ERR_DATA);
    EXPECT_TRUE(out.untouched());
    // Refused before the length test, whatever the message length.
    EXPECT_EQ(encrypt(out, message(250), r), RSA_ERR_DATA);
    EXPECT_EQ(rsa_raw_public(out.buf.data(), &out.len, block.data(), k_, &r), RSA_ERR_DATA);
    EXPECT_TRUE(out.untouched());
  }
}

TEST_F(Pkcs1, PrivateRecordsThatCannotBeKeysAreRefused) {
  struct CASE {
    const char *what;
    void (*spoil)(RSA_PRIVATE_KEY &);
  } const cases[] = {
      {"zero modulus", [](RSA_PRIVATE_KEY &r) { std::memset(r.modulus, 0, sizeof r.modulus); }},
      {"even modulus", [](RSA_PRIVATE_KEY &r) { r.modulus[255] ^= 1; }},
      {"zero prime1", [](RSA_PRIVATE_KEY &r) { std::memset(r.prime1, 0, sizeof r.prime1); }},
      {"zero prime2", [](RSA_PRIVATE_KEY &r) { std::memset(r.prime2, 0, sizeof r.prime2); }},
      // 32 modulus digits against 16 + 15 of the primes.
      {"modulus longer than the primes", [](RSA_PRIVATE_KEY &r) { std::memset(r.prime2, 0, 68); }},
  };
  const Bytes ct = openssl_encrypt(key_, message(16));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RSA_PRIVATE_KEY r = priv_;
    c.spoil(r);
    OUT out;
    EXPECT_EQ(decrypt(out, ct, r), RSA_ERR_DATA);
    EXPECT_EQ(decrypt(out, Bytes(300, 1), r), RSA_ERR_DATA);
    EXPECT_EQ(rsa_raw_private(out.buf.data(), &out.len, ct.data(), k_, &r), RSA_ERR_DATA);
    EXPECT_TRUE(out.untouched());
  }
  // With one digit more in prime2 the record is worked with (to a wrong
  // block, since it is no key).
  RSA_PRIVATE_KEY r = priv_;
  std::memset(r.prime2, 0, 64);
  OUT out;
  EXPECT_EQ(rsa_raw_private(out.buf.data(), &out.len, ct.data(), k_, &r), RSA_OK);
  EXPECT_EQ(out.len, k_);
}

TEST_F(Pkcs1, CiphertextLengthAndRange) {
  Bytes n_bytes = bn_bytes(key_.n.get(), k_);
  Bytes n_minus_1 = n_bytes;
  n_minus_1[k_ - 1] -= 1;  // n is odd
  struct {
    const char *what;
    Bytes ct;
    RSA_STATUS status;
  } const cases[] = {
      {"k + 1 bytes", Bytes(k_ + 1, 0), RSA_ERR_LEN},
      {"k + 1 bytes of a valid ciphertext with a leading zero",
       [&] {
         Bytes c = openssl_encrypt(key_, message(16));
         c.insert(c.begin(), 0);
         return c;
       }(),
       RSA_ERR_LEN},
      {"the modulus itself", n_bytes, RSA_ERR_DATA},
      {"all 0xFF", Bytes(k_, 0xFF), RSA_ERR_DATA},
      {"n - 1, deciphers to a malformed block", n_minus_1, RSA_ERR_DATA},
      {"empty: the number 0", Bytes(), RSA_ERR_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    OUT out;
    EXPECT_EQ(decrypt(out, c.ct, priv_), c.status);
    EXPECT_TRUE(out.untouched());
  }
}

TEST_F(Pkcs1, ShortCiphertextValuesKeepTheirLeadingZeros) {
  // Ciphertexts whose value has a leading zero byte come about one in a few
  // hundred; a 512-bit key makes finding them cheap.
  const TEST_KEY &key = test_key(512, 65537);
  const RSA_PUBLIC_KEY pub = public_record(key);
  const RSA_PRIVATE_KEY priv = private_record(key, true);
  const Bytes msg = message(16);
  bool ours = false, theirs = false;
  for (int i = 0; i < 20000 && !(ours && theirs); ++i) {
    if (!ours) {
      OUT ct;
      ASSERT_EQ(encrypt(ct, msg, pub), RSA_OK);
      ASSERT_EQ(ct.len, 64u);
      if (ct.buf[0] == 0) {
        ours = true;
        Bytes got;
        ASSERT_TRUE(openssl_decrypt(key, ct.bytes(), &got));
        EXPECT_EQ(got, msg);
      }
    }
    if (!theirs) {
      const Bytes ct = openssl_encrypt(key, msg);
      if (ct[0] == 0) {
        theirs = true;
        // Whole, and without its leading zero bytes.
        OUT out;
        ASSERT_EQ(decrypt(out, ct, priv), RSA_OK);
        EXPECT_EQ(out.bytes(), msg);
        OUT shorter;
        ASSERT_EQ(decrypt(shorter, Bytes(ct.begin() + 1, ct.end()), priv), RSA_OK);
        EXPECT_EQ(shorter.bytes(), msg);
      }
    }
  }
  EXPECT_TRUE(ours);
  EXPECT_TRUE(theirs);
}

// A type-2 block put together by hand: byte 0, byte 1, the filler (nonzero
// unless the case says otherwise), the separator position (0 for none) and
// the message after it.
struct Block {
  const char *what;
  std::uint8_t b0, b1;
  std::uint32_t sep;  // offset of the first zero after byte 1; 0: none
  RSA_STATUS status;
};

TEST_F(Pkcs1, DecipheredBlockFormat) {
  const std::uint32_t k = k_;
  const Block cases[] = {
      {"separator at offset 10: 8 filler bytes", 0x00, 0x02, 10, RSA_OK},
      {"separator at offset 9: 7 filler bytes", 0x00, 0x02, 9, RSA_ERR_DATA},
      {"separator at offset 2: no filler", 0x00, 0x02, 2, RSA_ERR_DATA},
      {"16-byte message", 0x00, 0x02, k - 17, RSA_OK},
      {"empty message: separator in the last byte", 0x00, 0x02, k - 1, RSA_OK},
      {"no zero byte after byte 1", 0x00, 0x02, 0, RSA_ERR_DATA},
      {"block type 1", 0x00, 0x01, k - 17, RSA_ERR_DATA},
      {"block type 0", 0x00, 0x00, k - 17, RSA_ERR_DATA},
      {"first byte 1", 0x01, 0x02, k - 17, RSA_ERR_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes block = random_bytes(k);
    block[0] = c.b0;
    block[1] = c.b1;
    for (std::uint32_t i = 2; i < k; ++i)
      if (block[i] == 0) block[i] = 0x5A;
    if (c.sep != 0) block[c.sep] = 0;
    // Zeros in the message do not matter.
    if (c.sep != 0 && c.sep + 2 < k) block[c.sep + 2] = 0;
    OUT out;
    ASSERT_EQ(decrypt(out, raw_public(key_, block), priv_), c.status);
    if (c.status != RSA_OK) {
      EXPECT_TRUE(out.untouched());
      continue;
    }
    EXPECT_EQ(out.len, k - c.sep - 1);
    EXPECT_EQ(out.bytes(), Bytes(block.begin() + c.sep + 1, block.end()));
  }
}

TEST_F(Pkcs1, RawPublicMatchesOpenSsl) {
  for (int i = 0; i < 8; ++i) {
    Bytes m = random_bytes(k_);
    m[0] &= 0x7F;  // below n, whose top bit is set
    OUT out;
    ASSERT_EQ(rsa_raw_public(out.buf.data(), &out.len, m.data(), k_, &pub_), RSA_OK);
    EXPECT_EQ(out.bytes(), raw_public(key_, m));
  }
  // In the range test the whole input counts: n, and more than k bytes.
  const Bytes n_bytes = bn_bytes(key_.n.get(), k_), zero_longer(k_ + 1, 0);
  OUT out;
  EXPECT_EQ(rsa_raw_public(out.buf.data(), &out.len, n_bytes.data(), k_, &pub_), RSA_ERR_DATA);
  EXPECT_EQ(rsa_raw_public(out.buf.data(), &out.len, zero_longer.data(), k_ + 1, &pub_), RSA_ERR_DATA);
  EXPECT_TRUE(out.untouched());
}

// rsa_raw_private against x^d mod n, with prime1 the larger and the smaller
// prime, and for primes of different digit counts.
void expect_raw_private(const TEST_KEY &key, const Bytes &c) {
  const Bytes want = raw_private(key, c);
  for (bool larger_first : {true, false}) {
    const RSA_PRIVATE_KEY priv = private_record(key, larger_first);
    OUT out;
    ASSERT_EQ(rsa_raw_private(out.buf.data(), &out.len, c.data(), static_cast<std::uint32_t>(c.size()), &priv), RSA_OK);
    EXPECT_EQ(out.bytes(), want) << (larger_first ? "prime1 > prime2" : "prime1 < prime2");
  }
}

TEST_F(Pkcs1, RawPrivateIsExactForEitherPrimeOrder) {
  for (int i = 0; i < 8; ++i) {
    Bytes c = random_bytes(k_);
    c[0] &= 0x7F;
    expect_raw_private(key_, c);
  }
  // m = 0 mod p, m = q - 1 mod q, with p the smaller prime as prime1:
  // mQ - mP = q - 1 exceeds p, which a recombination without a full
  // modular subtraction gets wrong.
  BN_CTX *ctx = BN_CTX_new();
  const BIGNUM *p = key_.small.get(), *q = key_.big.get();
  bn_ptr t(BN_new()), m(BN_new()), qm1(BN_dup(q));
  BN_sub_word(qm1.get(), 1);
  bn_ptr pinv(BN_mod_inverse(nullptr, p, q, ctx));
  BN_mod_mul(t.get(), qm1.get(), pinv.get(), q, ctx);
  BN_mul(m.get(), t.get(), p, ctx);
  BN_CTX_free(ctx);
  expect_raw_private(key_, raw_public(key_, bn_bytes(m.get(), k_)));
  // c = 0 and c = 1.
  expect_raw_private(key_, Bytes(k_, 0));
  Bytes one(k_, 0);
  one[k_ - 1] = 1;
  expect_raw_private(key_, one);
}

TEST_F(Pkcs1, RawPrivateWithPrimesOfDifferentDigitCounts) {
  // 17 and 15 digits, 15 and 1 digits (the modulus still has no more digits
  // than the two together), and equal sizes that are not a digit multiple.
  const int sizes[][2] = {{544, 480}, {992, 32}, {500, 500}};
  for (const auto &s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + " and " + std::to_string(s[1]) + " bits");
    const TEST_KEY key = key_from_primes(s[0], s[1], 65537);
    for (int i = 0; i < 4; ++i) {
      Bytes c = random_bytes(key.k);
      c[0] = static_cast<std::uint8_t>(c[0] % (bn_bytes(key.n.get(), key.k)[0]));
      expect_raw_private(key, c);
    }
  }
}
}  // namespace
