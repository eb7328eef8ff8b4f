// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "device/master_envelope.h"
#include "status_print.h"
#include "device_test_support.h"

namespace {

// Checks master_encrypt and master_decrypt on the fake device, each against the fake's own cipher
// helpers, so a mistake shared by both directions cannot hide. Encrypt results are opened with
// fake_master_decipher, and decrypt inputs are built by craft_envelope. The last test then joins
// the two functions over the full range of lengths. Both functions use g_device_session, which the
// base fixture opens. Fault scripts count calls from the moment they are set, so the loops set a
// new one before each call.
constexpr std::uint8_t SENTINEL = 0xEE;
// Preset into length outputs so that an untouched length can be told from a written one, including
// a written 0.
constexpr std::uint32_t LEN_SENTINEL = 0xDEADBEEF;

class MasterEnvelope : public DeviceTest {};

// A ciphertext of the fake device whose deciphered bytes are `plain`.
std::vector<std::uint8_t> craft_envelope(const std::vector<std::uint8_t> &plain) {
  // No padding is added here: plain must already be whole blocks, and the caller chooses its last
  // byte, so badly padded envelopes can be made as well.
  std::vector<std::uint8_t> env(plain.size());
  fake_master_encipher(env.data(), plain.data(), static_cast<std::uint32_t>(plain.size()));
  return env;
}

// ---- master_encrypt -------------------------------------------------------

struct PAD_CASE {
  std::uint32_t len;
  std::uint32_t padded_len;
};
// Fill is 1 to 16 bytes, so a plaintext of whole blocks gains a full extra block: 15 gives 16, but
// 16 gives 32. 4095 is the longest that still fits 4096.
constexpr PAD_CASE PAD_CASES[] = {
    {0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {4079, 4080}, {4080, 4096}, {4095, 4096},
};

TEST_F(MasterEnvelope, PadsToWholeBlocksInOneDeviceCallIntoTheCallersBuffer) {
  for (const PAD_CASE &c : PAD_CASES) {
    SCOPED_TRACE(c.len);
    fake_clear_log();
    const auto plain = pattern(c.len, c.len);
    // For the longest envelope out[4096] is read below, so the buffer needs room behind the area.
    std::vector<std::uint8_t> out(MASTER_AREA_LEN + 16, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    ASSERT_EQ(master_encrypt(out.data(), &out_len, plain.data(), c.len), MASTER_OK);
    EXPECT_EQ(out_len, c.padded_len);

    ASSERT_EQ(fake_call_count(), 1u);
    const FAKE_CALL *call = fake_call_at(0);
    EXPECT_EQ(call->function, FAKE_ENC_MASTER);
    EXPECT_EQ(call->session, g_device_session);
    EXPECT_EQ(call->in_len, c.padded_len);
    // The device writes straight into the caller's buffer and length, which is why a misreported
    // length can be seen by the caller in a later test.
    EXPECT_EQ(call->out, out.data());
    EXPECT_EQ(call->out_len, &out_len);

    // The envelope opens to the plaintext and fill bytes of value fill;
    // nothing is written behind it.
    std::vector<std::uint8_t> opened(c.padded_len);
    fake_master_decipher(opened.data(), out.data(), c.padded_len);
    EXPECT_EQ(opened, padded(plain));
    EXPECT_EQ(out[c.padded_len], SENTINEL);
  }
}

TEST_F(MasterEnvelope, RefusesPlaintextsOf4096BytesOrMoreWithoutTouchingAnything) {
  const auto plain = pattern(4097);
  // 0xFFFFFFFF would take one fill byte and wrap to a padded length of 0 in 32 bits, so a limit
  // tested only on the sum would let it through.
  for (std::uint32_t len : {4096u, 4097u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> out(64, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    // The plaintext is not read for these lengths, so a short buffer is safe.
    EXPECT_EQ(master_encrypt(out.data(), &out_len, plain.data(), len), MASTER_FAILED);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, SENTINEL));
  }
  EXPECT_EQ(fake_call_count(), 0u);
}

TEST_F(MasterEnvelope, DeviceRefusalIsOneWhateverItsCode) {
  // A refusal of 2 must not pass for "length differs".
  for (std::int32_t code : {1, 2, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(code);
    fake_set_failure_code(code);
    // The count starts anew here, so 1 means the next call in every pass of the loop.
    fake_fail_call(FAKE_ENC_MASTER, 1);
    std::uint8_t out[32];
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(master_encrypt(out, &out_len, pattern(20).data(), 20), MASTER_FAILED);
    EXPECT_EQ(out_len, LEN_SENTINEL);
  }
}

TEST_F(MasterEnvelope, MisreportedEnvelopeLengthIsTwoAndLeftAsTheDeviceWroteIt) {
  // 20 bytes pad to 32, so the device reports 16, 31, 33 and 48. Whole-block errors must be
  // noticed just like odd ones.
  for (std::int32_t delta : {-16, -1, 1, 16}) {
    SCOPED_TRACE(delta);
    fake_misreport_length(FAKE_ENC_MASTER, 1, delta);
    std::uint8_t out[64];
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(master_encrypt(out, &out_len, pattern(20).data(), 20), MASTER_LENGTH_DIFFERS);
    EXPECT_EQ(out_len, static_cast<std::uint32_t>(32 + delta));
  }
}

TEST_F(MasterEnvelope, WithoutAnOpenSessionTheDeviceRefuses) {
  // End also zeroes g_device_session, so the calls below go out with handle 0.
  ASSERT_EQ(QMCSP_End(&g_device_session), 0);
  std::uint8_t out[16];
  std::uint32_t out_len = LEN_SENTINEL;
  // An empty plaintext still becomes one block of padding, so this reaches the device although the
  // pointer is null.
  EXPECT_EQ(master_encrypt(out, &out_len, nullptr, 0), MASTER_FAILED);
  std::uint8_t env[16] = {};
  EXPECT_EQ(master_decrypt(out, &out_len, env, 16), MASTER_FAILED);
  EXPECT_EQ(out_len, LEN_SENTINEL);
  EXPECT_EQ(fake_call_count(), 3u);  // End and two refused cipher calls
}

// ---- master_decrypt -------------------------------------------------------

TEST_F(MasterEnvelope, RefusesEnvelopeLengthsWithoutADeviceCall) {
  const std::vector<std::uint8_t> env(8192, 0x10);
  // 4112 and 8192 are whole blocks and fail only for being over 4096; 15, 17 and 4095 fail for a
  // partial block, and 0 for being empty.
  for (std::uint32_t len : {0u, 1u, 15u, 17u, 4095u, 4097u, 4112u, 8192u}) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> out(64, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(master_decrypt(out.data(), &out_len, env.data(), len), MASTER_FAILED);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, SENTINEL));
  }
  EXPECT_EQ(fake_call_count(), 0u);
}

struct LAST_BYTE_CASE {
  std::uint32_t len;
  std::uint8_t last;
  bool ok;
  std::uint32_t plain_len;
};
// A last byte up to 16 gives plain_len = len - last, as in 32 - 16 = 16 or 16 - 1 = 15. Larger
// values are refused, and plain_len is then not used.
constexpr LAST_BYTE_CASE LAST_BYTE_CASES[] = {
    {16, 16, true, 0},
    {16, 1, true, 15},
    {32, 16, true, 16},
    {32, 0, true, 32},  // 0 passes and takes nothing
                        // off
    {32, 17, false, 0},
    {32, 0xFF, false, 0},
    {4096, 16, true, 4080},
    {4096, 0, true, 4096},
    {4096, 17, false, 0},
};

TEST_F(MasterEnvelope, TakesOffWhatTheLastDecipheredByteSaysUpTo16) {
  for (const LAST_BYTE_CASE &c : LAST_BYTE_CASES) {
    SCOPED_TRACE(testing::Message() << c.len << " bytes, last " << int{c.last});
    fake_clear_log();
    // Only the last byte matters: the bytes before it are arbitrary.
    auto plain = pattern(c.len, c.last);
    plain.back() = c.last;
    const auto env = craft_envelope(plain);
    std::vector<std::uint8_t> out(MASTER_AREA_LEN + 16, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    const MASTER_STATUS r = master_decrypt(out.data(), &out_len, env.data(), c.len);

    ASSERT_EQ(fake_call_count(), 1u);
    const FAKE_CALL *call = fake_call_at(0);
    EXPECT_EQ(call->function, FAKE_DEC_MASTER);
    EXPECT_EQ(call->session, g_device_session);
    EXPECT_EQ(call->in, env.data());
    EXPECT_EQ(call->in_len, c.len);
    EXPECT_EQ(call->out_len_on_entry, 0u);  // the deciphered length is preset to 0

    // The device has deciphered the text by now, yet the caller's buffer must still hold only
    // sentinels. Deciphered bytes may therefore reach it only after the last byte has been
    // checked.
    if (!c.ok) {
      EXPECT_EQ(r, MASTER_FAILED);
      EXPECT_EQ(out_len, LEN_SENTINEL);
      EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), SENTINEL));
      continue;
    }
    ASSERT_EQ(r, MASTER_OK);
    ASSERT_EQ(out_len, c.plain_len);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + c.plain_len, out.begin()));
    EXPECT_EQ(out[c.plain_len], SENTINEL);  // the padding is not copied
  }
}

TEST_F(MasterEnvelope, DeviceFailureOrMisreportedLengthLeavesTheOutputsUntouched) {
  // 40 bytes pad to 48 and the padding is valid, so only the scripted fault can cause the refusal.
  const auto env = craft_envelope(padded(pattern(40)));
  struct FAULT {
    const char *name;
    void (*script)();
  };
  // One block less reports 32 for 48, still whole blocks, so the reported length must be compared
  // with the envelope's length and not just tested for alignment.
  const FAULT faults[] = {
      {"refuses", [] { fake_fail_call(FAKE_DEC_MASTER, 1); }},
      {"refuses with 2",
       [] {
         fake_set_failure_code(2);
         fake_fail_call(FAKE_DEC_MASTER, 1);
       }},
      {"reports one byte less", [] { fake_misreport_length(FAKE_DEC_MASTER, 1, -1); }},
      {"reports one block less", [] { fake_misreport_length(FAKE_DEC_MASTER, 1, -16); }},
      {"reports one byte more", [] { fake_misreport_length(FAKE_DEC_MASTER, 1, 1); }},
  };
  for (const FAULT &f : faults) {
    SCOPED_TRACE(f.name);
    // Each script takes effect on the next decrypt call and is used up by it, so the cases need no
    // reset between them. The failure code 2 stays set, but the later cases do not refuse.
    f.script();
    std::vector<std::uint8_t> out(64, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(master_decrypt(out.data(), &out_len, env.data(), 48), MASTER_FAILED);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, SENTINEL));
  }
}

TEST_F(MasterEnvelope, OpensWhatItSealedForEveryLength) {
  std::vector<std::uint8_t> env(MASTER_AREA_LEN);
  std::vector<std::uint8_t> out(MASTER_AREA_LEN);
  for (std::uint32_t len = 0; len <= MASTER_MAX_PLAINTEXT_LEN; ++len) {
    // The seed changes with the length, so bytes left in the reused buffers by the pass before
    // would not match this plaintext.
    const auto plain = pattern(len, len + 7);
    std::uint32_t env_len = 0;
    std::uint32_t out_len = LEN_SENTINEL;
    // ASSERT ends the test at the first bad length, and the streamed len names it, which avoids
    // thousands of repeated failures.
    ASSERT_EQ(master_encrypt(env.data(), &env_len, plain.data(), len), MASTER_OK) << len;
    ASSERT_EQ(master_decrypt(out.data(), &out_len, env.data(), env_len), MASTER_OK) << len;
    ASSERT_EQ(out_len, len);
    ASSERT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << len;
  }
}

}  // namespace
