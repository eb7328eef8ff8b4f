// SPDX-License-Identifier: Apache-2.0
// The fake device's own rules, on which every device-layer test relies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asn1/rsa_keys.h"
#include "device_test_support.h"
#include "support/openssl_keys.h"

namespace {

// Calls the fake device directly and checks its sessions, scripted faults, argument checks, cipher
// and built-in key pair. A test that needs the device opens a session first and passes its handle
// to the QMCSP_ calls, then reads return codes, output buffers and the call log. Scripts, log and
// sessions are state inside the fake, so fake_reset runs before each test. Opening a session is
// logged too, which shifts the indexes used with fake_call_at.
class FakeDevice : public ::testing::Test {
 protected:
  void SetUp() override { fake_reset(); }
};

// Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. If Init
// fails, the handle stays 0, which the device refuses, so later calls fail as well.
std::uint32_t open_session() {
  std::uint32_t h = 0;
  EXPECT_EQ(QMCSP_Init(&h, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN), 0);
  return h;
}

// Enciphers len zero bytes, drops the ciphertext and returns the device's raw code, so a caller
// can compare it with 0 or with a scripted failure code. Both buffers hold len bytes even for
// lengths that should be refused.
std::int32_t enc_master(std::uint32_t session, std::uint32_t len = 16) {
  std::vector<std::uint8_t> in(len), out(len);
  std::uint32_t out_len = 0;
  return QMCSP_EncMsgSystemMasterKeyCur(session, in.data(), len, out.data(), &out_len);
}

TEST_F(FakeDevice, SessionsAreTrackedAndHandlesNeverReused) {
  const std::uint32_t a = open_session();
  const std::uint32_t b = open_session();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(fake_open_sessions(), 2u);
  EXPECT_EQ(enc_master(a), 0);
  EXPECT_NE(enc_master(0), 0);  // never handed out
  EXPECT_NE(enc_master(a + 1000), 0);

  // QMCSP_End zeroes the handle it is given, so a copy is closed and a keeps the old value for the
  // checks below.
  std::uint32_t h = a;
  EXPECT_EQ(QMCSP_End(&h), 0);
  EXPECT_EQ(h, 0u);             // the handle is zeroed
  EXPECT_NE(enc_master(a), 0);  // closed
  EXPECT_EQ(enc_master(b), 0);
  h = a;
  EXPECT_NE(QMCSP_End(&h), 0);  // closing twice fails and leaves the handle
  EXPECT_EQ(h, a);

  // A reset closes b as well, but handle numbering does not start over: c must differ from both
  // earlier handles. A stale handle kept across a reset therefore cannot match a new session by
  // chance.
  fake_reset();
  EXPECT_NE(enc_master(b), 0);
  const std::uint32_t c = open_session();
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
}

TEST_F(FakeDevice, InitChecksThePathAndPinAndLogsThem) {
  // The marker 77 shows that a refused Init leaves the handle alone, and it is also the entry
  // value the log must hold for the third call.
  std::uint32_t h = 77;
  // First a wrong PIN with the right path, then another path with the right PIN, so each is
  // checked on its own.
  EXPECT_NE(QMCSP_Init(&h, FAKE_DEFAULT_CONFIG_PATH, "QmPin#43"), 0);
  EXPECT_NE(QMCSP_Init(&h, "C:\\WINNT\\system32\\qmcrypt.in", FAKE_DEFAULT_PIN), 0);
  EXPECT_EQ(h, 77u);
  fake_expect_init("/etc/qm.ini", "12345678");
  EXPECT_EQ(QMCSP_Init(&h, "/etc/qm.ini", "12345678"), 0);
  ASSERT_EQ(fake_call_count(), 3u);
  // Refused Init calls are logged too, so the accepted one is at index 2.
  const FAKE_CALL *c = fake_call_at(2);
  EXPECT_EQ(c->session_address, &h);
  // session is the handle's value on entry, session_after its value on return.
  EXPECT_EQ(c->session, 77u);
  EXPECT_EQ(c->session_after, h);
  EXPECT_STREQ(c->config_path, "/etc/qm.ini");
  EXPECT_STREQ(c->pin, "12345678");
  EXPECT_EQ(c->pin_len, 8u);
  EXPECT_EQ(fake_call_at(0)->result, FAKE_DEFAULT_FAILURE_CODE);
}

TEST_F(FakeDevice, ScriptedFailuresAndMisreportsCountFromWhenTheyAreSet) {
  const std::uint32_t s = open_session();
  // This call comes before the script and must not count: the 2 below means the second call from
  // then on, giving 0, 9, 0.
  EXPECT_EQ(enc_master(s), 0);
  fake_fail_call(FAKE_ENC_MASTER, 2);
  fake_set_failure_code(9);
  EXPECT_EQ(enc_master(s), 0);
  EXPECT_EQ(enc_master(s), 9);
  EXPECT_EQ(enc_master(s), 0);
  // Unlike fake_fail_call, which is spent after one refusal, this stays in force until it is
  // cleared with 0.
  fake_fail_every_call(FAKE_ENC_MASTER, 1);
  EXPECT_EQ(enc_master(s), 9);
  EXPECT_EQ(enc_master(s), 9);
  fake_fail_every_call(FAKE_ENC_MASTER, 0);

  std::uint8_t in[32] = {}, out[32];
  std::uint32_t out_len = 0;
  // The call still succeeds and only the reported length is wrong: 32 - 1 = 31 for the second
  // call, 32 before and after it.
  fake_misreport_length(FAKE_SSF33_ENCRYPT, 2, -1);
  for (std::uint32_t expected : {32u, 31u, 32u}) {
    ASSERT_EQ(QMCSP_SSF33Encrypt(s, 1, in, 16, in, 32, out, &out_len), 0);
    EXPECT_EQ(out_len, expected);
  }
  // The other functions are not affected.
  ASSERT_EQ(QMCSP_SSF33Decrypt(s, 1, in, 16, in, 32, out, &out_len), 0);
  EXPECT_EQ(out_len, 32u);
}

TEST_F(FakeDevice, RefusesBadCipherArguments) {
  const std::uint32_t s = open_session();
  // 15056 is 15040 + 16, so the piece that is too long still has real memory behind it.
  std::vector<std::uint8_t> buf(15056), out(15056);
  std::uint8_t key[16] = {};
  std::uint32_t n = 0;
  EXPECT_NE(enc_master(s, 17), 0);
  // 4112 is a whole number of blocks (257 * 16), so it is refused for its size, while 17 is
  // refused for its partial block.
  EXPECT_NE(enc_master(s, 4112), 0);
  EXPECT_EQ(enc_master(s, 4096), 0);
  EXPECT_NE(QMCSP_SSF33Encrypt(s, 2, key, 16, buf.data(), 16, out.data(), &n), 0);     // mode
  EXPECT_NE(QMCSP_SSF33Encrypt(s, 1, key, 8, buf.data(), 16, out.data(), &n), 0);      // key length
  EXPECT_NE(QMCSP_SSF33Encrypt(s, 1, key, 16, buf.data(), 15056, out.data(), &n), 0);  // piece too long
  EXPECT_EQ(QMCSP_SSF33Encrypt(s, 1, key, 16, buf.data(), 15040, out.data(), &n), 0);
  // An empty piece is valid and reports length 0. session_encrypt relies on this when the padded
  // length is an exact multiple of 15040 and its final piece is empty.
  EXPECT_EQ(QMCSP_SSF33Encrypt(s, 1, key, 16, buf.data(), 0, out.data(), &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST_F(FakeDevice, CipherIsBlockwiseKeyedAndItsHelpersMatchTheDevice) {
  const std::uint32_t s = open_session();
  const auto plain = pattern(64);
  std::uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 3);
  std::vector<std::uint8_t> dev(64), helper(64), back(64);
  std::uint32_t n = 0;
  ASSERT_EQ(QMCSP_SSF33Encrypt(s, 1, key, 16, plain.data(), 64, dev.data(), &n), 0);
  fake_ssf33_encipher(key, helper.data(), plain.data(), 64);
  EXPECT_EQ(dev, helper);
  ASSERT_EQ(QMCSP_SSF33Decrypt(s, 1, key, 16, dev.data(), 64, back.data(), &n), 0);
  EXPECT_EQ(back, plain);
  // Enciphering twice does not decipher, and another key gives another text.
  fake_ssf33_encipher(key, back.data(), dev.data(), 64);
  EXPECT_NE(back, plain);
  // One flipped key bit must be enough to change the text. dev still holds the ciphertext under
  // the first key here.
  key[15] ^= 1;
  fake_ssf33_encipher(key, back.data(), plain.data(), 64);
  EXPECT_NE(back, dev);
  // The same block enciphers alike wherever it stands (no chaining).
  std::vector<std::uint8_t> two(32, 0x5a), two_ct(32);
  fake_ssf33_encipher(key, two_ct.data(), two.data(), 32);
  EXPECT_EQ(0, std::memcmp(two_ct.data(), two_ct.data() + 16, 16));

  // Any whole blocks can serve as ciphertext, so plain is deciphered first and then enciphered
  // back, which checks both master helpers against one device call.
  ASSERT_EQ(QMCSP_DecMsgSystemMasterKeyCur(s, plain.data(), 64, dev.data(), &n), 0);
  fake_master_decipher(helper.data(), plain.data(), 64);
  EXPECT_EQ(dev, helper);
  fake_master_encipher(back.data(), dev.data(), 64);
  EXPECT_EQ(back, plain);
}

// The cipher works on bytes on their own: every byte value at every
// position of a block comes back, in place too, and changing one byte
// changes that byte only (no carry or borrow reaches its neighbours).
TEST_F(FakeDevice, CipherActsOnEachByteAlone) {
  std::uint8_t key[16];
  // The sum wraps at 256, from 0xF0 at i = 0 to 0x01 at i = 1, so the key mixes high and low
  // bytes.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(0xF0 + i * 17);
  std::vector<std::uint8_t> plain(16 * 256);
  // Position p of block b holds (b + p) mod 256, so over 256 blocks each position takes every byte
  // value. Block 250, position 10 gives 260, stored as 4.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i / 16 + i % 16);
  std::vector<std::uint8_t> ct(plain.size()), back(plain.size());
  fake_ssf33_encipher(key, ct.data(), plain.data(), static_cast<std::uint32_t>(plain.size()));
  fake_ssf33_decipher(key, back.data(), ct.data(), static_cast<std::uint32_t>(ct.size()));
  EXPECT_EQ(back, plain);
  std::vector<std::uint8_t> in_place = plain;
  fake_master_encipher(in_place.data(), in_place.data(), static_cast<std::uint32_t>(in_place.size()));
  fake_master_decipher(in_place.data(), in_place.data(), static_cast<std::uint32_t>(in_place.size()));
  EXPECT_EQ(in_place, plain);

  // The offsets are the first and last byte of a block, both sides of its middle, and the last
  // byte of the second block, where a carry between neighbours would be seen.
  for (std::size_t at : {0u, 7u, 8u, 15u, 31u}) {
    SCOPED_TRACE(at);
    std::vector<std::uint8_t> one = plain, one_ct(plain.size());
    // Adding 0x80 modulo 256 changes just the top bit, the one whose carry would spill into the
    // next byte. The ciphertext byte must move by the same 0x80.
    one[at] = static_cast<std::uint8_t>(one[at] + 0x80);
    fake_ssf33_encipher(key, one_ct.data(), one.data(), static_cast<std::uint32_t>(one.size()));
    for (std::size_t i = 0; i < one.size(); ++i)
      ASSERT_EQ(one_ct[i], i == at ? static_cast<std::uint8_t>(ct[i] + 0x80) : ct[i]) << i;
  }
}

// ---- the built-in fixture key, checked by OpenSSL --------------------------

TEST_F(FakeDevice, BuiltInFixtureIsAConsistent1024BitKey) {
  RSA_PUBLIC_KEY pub{};
  RSA_PRIVATE_KEY priv{};
  fake_default_keypair(&pub, &priv);
  EXPECT_EQ(pub.bits, 1024u);
  EXPECT_EQ(priv.bits, 1024u);
  EXPECT_EQ(0, std::memcmp(pub.modulus, priv.modulus, RSA_MODULUS_LEN));
  EXPECT_EQ(0, std::memcmp(pub.publicExponent, priv.publicExponent, RSA_MODULUS_LEN));

  std::string why;
  EXPECT_TRUE(openssl_checks_1024_bit_key(priv, &why)) << why;
}

TEST_F(FakeDevice, GenerationChecksItsArgumentsAndWritesNothingOnRefusal) {
  const std::uint32_t s = open_session();
  // 65537 is 0x00010001, so its little-endian bytes are 01 00 01 00. Read in that order, e_be
  // means 0x01000100 = 16777472, which is not the fixture's exponent.
  const std::uint8_t e_le[4] = {0x01, 0x00, 0x01, 0x00};
  const std::uint8_t e_be[4] = {0x00, 0x01, 0x00, 0x01};
  RSA_PUBLIC_KEY pub{};
  RSA_PRIVATE_KEY priv{};
  const RSA_PUBLIC_KEY zero{};
  EXPECT_NE(QMCSP_GenerateRSAKeyPair(s, 0, 1024, e_be, 4, &pub, &priv), 0);  // wrong byte order
  EXPECT_NE(QMCSP_GenerateRSAKeyPair(s, 0, 512, e_le, 4, &pub, &priv), 0);
  EXPECT_NE(QMCSP_GenerateRSAKeyPair(s, 0, 1024, e_le, 0, &pub, &priv), 0);
  // Checked once after three refusals, so none of them may have written to pub.
  EXPECT_EQ(0, std::memcmp(&pub, &zero, sizeof pub));
  EXPECT_EQ(QMCSP_GenerateRSAKeyPair(s, 9, 1024, e_le, 3, &pub, &priv), 0);  // 3 bytes say the same
  EXPECT_EQ(pub.bits, 1024u);
  // Index 4 because the Init is at 0 and the three refused requests take 1 to 3.
  EXPECT_EQ(fake_call_at(4)->reserved, 9u);
  EXPECT_EQ(fake_call_at(4)->exponent_len, 3u);
}

}  // namespace
