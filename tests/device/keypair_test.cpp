// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "device/keypair.h"
#include "device_test_support.h"

namespace {

// Runs device_generate_keypair against the fake device and checks what it sends and what it gives
// back. The records are compared with the fixture pair that the fake hands out, the arguments with
// the call log, and each refusal must come back as KEYPAIR_FAILED. The session is taken from
// g_device_session, which the base fixture opens. Tests that read log index 0 must clear the log
// just before the call.
class DeviceKeypair : public DeviceTest {};

// Compares all n bytes, so the unused part of a fixed-size field counts too. The records passed in
// start out as {} for that reason.
bool same_record(const void *a, const void *b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

TEST_F(DeviceKeypair, FillsBothRecordsAndPassesItsArgumentsThrough) {
  RSA_PUBLIC_KEY fixture_pub{};
  RSA_PRIVATE_KEY fixture_priv{};
  fake_default_keypair(&fixture_pub, &fixture_priv);
  // The reserved value goes to the device unchanged, whatever it is.
  for (std::uint32_t reserved : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(reserved);
    fake_clear_log();
    RSA_PUBLIC_KEY pub{};
    RSA_PRIVATE_KEY priv{};
    ASSERT_EQ(device_generate_keypair(reserved, 1024, 65537, &pub, &priv), KEYPAIR_OK);
    EXPECT_TRUE(same_record(&pub, &fixture_pub, sizeof pub));
    EXPECT_TRUE(same_record(&priv, &fixture_priv, sizeof priv));

    ASSERT_EQ(fake_call_count(), 1u);
    const FAKE_CALL *c = fake_call_at(0);
    EXPECT_EQ(c->function, FAKE_GENERATE_RSA_KEY_PAIR);
    EXPECT_EQ(c->session, g_device_session);
    EXPECT_EQ(c->reserved, reserved);
    EXPECT_EQ(c->modulus_bits, 1024u);
    EXPECT_EQ(c->exponent_len, DEVICE_EXPONENT_LEN);
    // The device gets the addresses of the caller's own records, not of a working copy.
    EXPECT_EQ(c->public_key, &pub);
    EXPECT_EQ(c->private_key, &priv);
  }
}

TEST_F(DeviceKeypair, HandsTheExponentOverAsFourLittleEndianBytes) {
  struct CASE {
    std::uint32_t e;
    std::uint8_t bytes[4];
  };
  // 0x01020304 has four different bytes, so any swap in the order would show; 65537 and 3 alone
  // would miss some.
  const CASE cases[] = {
      {65537, {0x01, 0x00, 0x01, 0x00}},
      {3, {0x03, 0x00, 0x00, 0x00}},
      {0x01020304, {0x04, 0x03, 0x02, 0x01}},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.e);
    // A fixture with this exponent, so that the device accepts the request.
    RSA_PUBLIC_KEY fixture_pub{};
    RSA_PRIVATE_KEY fixture_priv{};
    fake_default_keypair(&fixture_pub, &fixture_priv);
    std::memset(fixture_pub.publicExponent, 0, sizeof fixture_pub.publicExponent);
    // The record stores the exponent big-endian and right-aligned, so byte i of the little-endian
    // form goes i places before the end. For 0x01020304 the 0x04 lands in the last byte.
    for (std::size_t i = 0; i < 4; ++i) fixture_pub.publicExponent[RSA_MODULUS_LEN - 1 - i] = c.bytes[i];
    fake_set_keypair(&fixture_pub, &fixture_priv);
    fake_clear_log();

    RSA_PUBLIC_KEY pub{};
    RSA_PRIVATE_KEY priv{};
    EXPECT_EQ(device_generate_keypair(0, 1024, c.e, &pub, &priv), KEYPAIR_OK);
    ASSERT_EQ(fake_call_count(), 1u);
    EXPECT_EQ(0, std::memcmp(fake_call_at(0)->exponent, c.bytes, 4));
  }
}

TEST_F(DeviceKeypair, AnyDeviceRefusalIsOneAndLeavesTheRecordsAlone) {
  struct CASE {
    const char *name;
    std::int32_t code;
    std::uint32_t bits;
    std::uint32_t e;
    bool close_session;
  };
  const CASE cases[] = {
      {"refusal 1", 1, 1024, 65537, false},
      {"refusal 2", 2, 1024, 65537, false},
      {"refusal -1", -1, 1024, 65537, false},
      {"size the device does not make", 5, 2048, 65537, false},
      {"exponent the device does not make", 5, 1024, 3, false},
      {"no open session", 5, 1024, 65537, true},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the failure script and any closed session left by the case before; the session must
    // then be opened again.
    fake_reset();
    ASSERT_EQ(QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN), 0);
    fake_set_failure_code(c.code);
    // The three plain refusals use valid arguments and need a script to fail. The other cases are
    // refused by the device's own checks.
    if (c.bits == 1024 && c.e == 65537 && !c.close_session) fake_fail_call(FAKE_GENERATE_RSA_KEY_PAIR, 1);
    if (c.close_session) {
      ASSERT_EQ(QMCSP_End(&g_device_session), 0);
    }
    RSA_PUBLIC_KEY pub{};
    RSA_PRIVATE_KEY priv{};
    const RSA_PUBLIC_KEY zero_pub{};
    const RSA_PRIVATE_KEY zero_priv{};
    EXPECT_EQ(device_generate_keypair(0, c.bits, c.e, &pub, &priv), KEYPAIR_FAILED);
    EXPECT_TRUE(same_record(&pub, &zero_pub, sizeof pub));
    EXPECT_TRUE(same_record(&priv, &zero_priv, sizeof priv));
    // Init and perhaps End are in the log too, so only generation calls are counted. One call
    // means the request reached the device, even without a session, and was not repeated.
    EXPECT_EQ(fake_calls_of(FAKE_GENERATE_RSA_KEY_PAIR), 1u);
  }
}

}  // namespace
