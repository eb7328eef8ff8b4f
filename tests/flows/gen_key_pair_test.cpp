// SPDX-License-Identifier: Apache-2.0
// C_GenKeyPair through the fake device, its output read back by OpenSSL.
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <cstring>

#include "asn1/rsa_keys.h"
#include "flows_support.h"

namespace {

// Runs C_GenKeyPair against the scripted fake device and checks its status, the two output buffers
// and the log of device calls. generate() passes this fixture's buffers, whose fill patterns let
// expect_untouched() detect a write. The success test has OpenSSL parse the public DER and the
// deciphered envelope, then compares them with the fake's built-in key pair. The failure tests
// script a refusal, spoil the key pair, close the session or fail an allocation, and expect status
// 1. They depend on the base SetUp, which opens a session and then empties the log.
class GenKeyPairTest : public FlowTest {
 protected:
  Bytes pub_ = Bytes(140, 0xAA);
  Bytes env_ = Bytes(624, 0xAA);
  // Not a capacity for the call to read: generate_pair starts both lengths at 0 and expects
  // success too.
  std::uint32_t pub_len_ = 0xDEADBEEF;
  std::uint32_t env_len_ = 0xDEADBEEF;

  // bits comes first here so that it can vary alone, whereas C_GenKeyPair takes the two reserved
  // values before it.
  std::int32_t generate(std::int32_t bits = 1024, std::uint32_t r1 = 0, std::uint32_t r2 = 0) {
    return C_GenKeyPair(r1, r2, bits, pub_.data(), &pub_len_, env_.data(), &env_len_);
  }
  void expect_untouched() const {
    EXPECT_EQ(pub_len_, 0xDEADBEEF);
    EXPECT_EQ(env_len_, 0xDEADBEEF);
    EXPECT_EQ(pub_, Bytes(140, 0xAA));
    EXPECT_EQ(env_, Bytes(624, 0xAA));
  }
};

TEST_F(GenKeyPairTest, OnlyA1024BitRequestReachesTheDevice) {
  for (std::int32_t bits : {512, 2048, 0, -1024, 1023, 1025}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(generate(bits), 1);
    expect_untouched();
  }
  EXPECT_EQ(fake_call_count(), 0u);
}

TEST_F(GenKeyPairTest, GivesThePublicKeyAndTheEnvelopeOfTheFixture) {
  ASSERT_EQ(generate(), 0);
  // 140 = 3 (SEQUENCE header) + 3 + 129 (modulus INTEGER with a leading zero byte, as its top bit
  // is set) + 2 + 3 (exponent 01 00 01).
  ASSERT_EQ(pub_len_, 140u);
  ASSERT_EQ(env_len_ % 16, 0u);

  // The device was asked for 1024 bits and 65537 as 4 little-endian bytes.
  ASSERT_EQ(fake_calls_of(FAKE_GENERATE_RSA_KEY_PAIR), 1u);
  const FAKE_CALL *call = fake_call_at(0);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->reserved, 0u);
  EXPECT_EQ(call->modulus_bits, 1024u);
  ASSERT_EQ(call->exponent_len, 4u);
  EXPECT_EQ(Bytes(call->exponent, call->exponent + 4), (Bytes{0x01, 0x00, 0x01, 0x00}));

  // OpenSSL reads the public key and the opened envelope's private key,
  // and they are the device's key pair.
  std::size_t used = 0;
  const pkey_ptr pub = public_key_of_der(pub_.data(), 140, &used);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(used, 140u);
  const bn_ptr n = pkey_bn(pub.get(), OSSL_PKEY_PARAM_RSA_N), e = pkey_bn(pub.get(), OSSL_PKEY_PARAM_RSA_E);
  EXPECT_EQ(BN_num_bits(n.get()), 1024);
  EXPECT_EQ(BN_get_word(e.get()), 65537u);

  // Cut to the reported length first, because open_envelope deciphers the whole vector.
  env_.resize(env_len_);
  Bytes der = open_envelope(env_);
  ASSERT_GT(der.size(), 0u);
  // Padding is 1 to 16 bytes, never 0: a 607-byte DER gets 1 and a 608-byte one gets 16, so 623
  // bytes is the most that fits a 624-byte envelope.
  EXPECT_EQ(env_len_ - der.size(), 16 - der.size() % 16);
  const pkey_ptr priv = private_key_of_der(der.data(), der.size());
  ASSERT_NE(priv, nullptr);
  EXPECT_TRUE(openssl_checks_key(priv.get()));
  EXPECT_EQ(BN_cmp(pkey_bn(priv.get(), OSSL_PKEY_PARAM_RSA_N).get(), n.get()), 0);
  EXPECT_EQ(BN_cmp(pkey_bn(priv.get(), OSSL_PKEY_PARAM_RSA_E).get(), e.get()), 0);
  // The outer SEQUENCE header takes bytes 0 to 3 (tag, 0x82, two length bytes), so the first
  // element starts at 4.
  EXPECT_EQ(der[4], 0x02);  // version INTEGER ...
  EXPECT_EQ(der[5], 0x01);
  EXPECT_EQ(der[6], 0x00);  // ... 0

  RSA_PUBLIC_KEY fixture_pub;
  RSA_PRIVATE_KEY fixture_priv;
  fake_default_keypair(&fixture_pub, &fixture_priv);
  // The record's modulus field is 256 bytes, big-endian and right-aligned, so a 1024-bit value
  // sits in its last 128.
  EXPECT_EQ(0, std::memcmp(bn_bytes(n.get(), 128).data(), fixture_pub.modulus + 128, 128));
}

TEST_F(GenKeyPairTest, ReservedParametersMakeNoDifference) {
  ASSERT_EQ(generate(1024, 0, 0), 0);
  // Byte equality can be demanded because the fake hands out the same key pair each time and its
  // master cipher uses a fixed key.
  const Bytes pub = pub_, env = env_;
  ASSERT_EQ(generate(1024, 0xFFFFFFFF, 0x12345678), 0);
  EXPECT_EQ(pub_, pub);
  EXPECT_EQ(env_, env);
}

TEST_F(GenKeyPairTest, DeviceRefusalWritesNothing) {
  fake_fail_every_call(FAKE_GENERATE_RSA_KEY_PAIR, 1);
  EXPECT_EQ(generate(), 1);
  expect_untouched();
  EXPECT_EQ(fake_calls_of(FAKE_ENC_MASTER), 0u);
}

// A device whose key is not what was asked for: nothing is encoded, so no
// output can outgrow the buffers sized for a 1024-bit key.
TEST_F(GenKeyPairTest, RefusesAKeyThatIsNotTheOneAskedFor) {
  struct CASE {
    const char *name;
    void (*spoil)(RSA_PUBLIC_KEY &, RSA_PRIVATE_KEY &);
  };
  const CASE cases[] = {
      {"1023-bit modulus",
       [](RSA_PUBLIC_KEY &pub, RSA_PRIVATE_KEY &priv) {
         // Clears the top bit of the 1024-bit value, leaving it one bit short.
         pub.modulus[128] &= 0x7F;
         priv.modulus[128] &= 0x7F;
       }},
      {"1032-bit modulus",
       [](RSA_PUBLIC_KEY &pub, RSA_PRIVATE_KEY &priv) {
         // The byte just above the 1024-bit value becomes nonzero, so the modulus takes 129 bytes.
         pub.modulus[127] = 1;
         priv.modulus[127] = 1;
       }},
      {"2048-bit private modulus", [](RSA_PUBLIC_KEY &, RSA_PRIVATE_KEY &priv) { priv.modulus[0] = 0xC0; }},
      {"private exponent 3",
       [](RSA_PUBLIC_KEY &, RSA_PRIVATE_KEY &priv) {
         std::memset(priv.publicExponent, 0, sizeof priv.publicExponent);
         priv.publicExponent[255] = 3;
       }},
      {"zero prime1", [](RSA_PUBLIC_KEY &, RSA_PRIVATE_KEY &priv) { std::memset(priv.prime1, 0, sizeof priv.prime1); }},
      {"zero prime2", [](RSA_PUBLIC_KEY &, RSA_PRIVATE_KEY &priv) { std::memset(priv.prime2, 0, sizeof priv.prime2); }},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    RSA_PUBLIC_KEY pub;
    RSA_PRIVATE_KEY priv;
    fake_default_keypair(&pub, &priv);
    c.spoil(pub, priv);
    // The public record's bits and publicExponent fields stay as they were, so the fake still
    // accepts the request and the refusal has to come from C_GenKeyPair.
    fake_set_keypair(&pub, &priv);
    fake_clear_log();
    EXPECT_EQ(generate(), 1);
    expect_untouched();
    EXPECT_EQ(fake_calls_of(FAKE_ENC_MASTER), 0u);
  }
}

// Full-size primes and exponents make a private DER larger than a 1024-bit
// key can have; it is not sealed into an envelope the caller cannot hold.
TEST_F(GenKeyPairTest, RefusesAPrivateKeyTooLargeForTheEnvelope) {
  RSA_PUBLIC_KEY pub;
  RSA_PRIVATE_KEY priv;
  fake_default_keypair(&pub, &priv);
  // All 256 bytes set make this INTEGER 261 bytes long (4 header, 1 leading zero, 256 value),
  // against at most 132 for a 1024-bit exponent.
  std::memset(priv.privateExponent, 0xFF, sizeof priv.privateExponent);
  std::memset(priv.exponent1, 0xFF, sizeof priv.exponent1);
  fake_set_keypair(&pub, &priv);
  EXPECT_EQ(generate(), 1);
  EXPECT_EQ(fake_calls_of(FAKE_ENC_MASTER), 0u);
  EXPECT_EQ(env_, Bytes(624, 0xAA));
}

TEST_F(GenKeyPairTest, SealingFailuresGiveOne) {
  fake_fail_every_call(FAKE_ENC_MASTER, 1);
  EXPECT_EQ(generate(), 1);
  EXPECT_EQ(pub_len_, 140u);  // written before the failing stage

  // The reset drops the scripted failure but also closes the session, hence the new QMCSP_Init.
  fake_reset();
  ASSERT_EQ(QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN), 0);
  // The device now succeeds but reports 16 bytes fewer than it wrote. That is still a multiple of
  // 16, so a block-size check alone would not notice.
  fake_misreport_length(FAKE_ENC_MASTER, 0, -16);
  EXPECT_EQ(generate(), 1);
}

TEST_F(GenKeyPairTest, WithoutASessionTheDeviceRefuses) {
  // QMCSP_End also zeroes g_device_session, so the device is called with handle 0.
  ASSERT_EQ(QMCSP_End(&g_device_session), 0);
  EXPECT_EQ(generate(), 1);
  expect_untouched();
}

TEST_F(GenKeyPairTest, EveryAllocationFailureGivesOne) {
  // With three allocations, say, rounds 1 to 3 each fail one and expect 1; round 4 counts only
  // three attempts, expects 0 and ends the loop.
  for (std::uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    heap_fail_nth(nth);
    const std::int32_t rc = generate();
    const std::uint32_t attempted = heap_alloc_count();
    heap_fail_nth(0);
    if (attempted < nth) {
      EXPECT_EQ(rc, 0);  // every allocation of the call has been failed once
      break;
    }
    EXPECT_EQ(rc, 1);
  }
}

}  // namespace
