// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "export_test_support.h"

namespace {

// Drives the sealing and opening exports against the fake device, over one session that the
// fixture opens before each test. Outputs start out filled with sentinels, so a refused call that
// still wrote a byte or a length shows up. The fake's own master cipher makes or opens envelopes
// apart from the exports, which keeps a mistake shared by both directions from cancelling out. The
// fake's call log tells a refusal made before the device from one made by it.
constexpr std::uint8_t SENTINEL = 0xEE;
constexpr std::uint32_t LEN_SENTINEL = 0xDEADBEEF;

// The base SetUp has to run first, because C_InitDevice reads the PIN file it writes.
// open_session() then clears the log, so call counts start at 0 in each test.
class MessageExports : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    open_session();
  }
};

std::vector<std::uint8_t> bytes(std::uint32_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  // i * 7 repeats modulo 256 after 256 bytes; the i >> 8 term shifts each such stretch. With seed
  // 0, v[0] is 0 and v[256] is 1, so swapped or repeated stretches do not compare equal.
  for (std::uint32_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

TEST_F(MessageExports, SealsToThePaddedLengthAndOpensToThePlaintext) {
  struct CASE {
    std::uint32_t len;
    std::uint32_t envelope_len;
  };
  // The envelope length is (len / 16 + 1) * 16: 15 bytes take one fill byte, while 16 bytes take a
  // whole further block and give 32. 4095 is the longest plaintext accepted.
  const CASE cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {4080, 4096}, {4095, 4096}};
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.len);
    const auto plain = bytes(c.len, static_cast<std::uint8_t>(c.len));
    // The 16 spare bytes keep env[env_len] inside the buffer even for a 4096-byte envelope.
    std::vector<std::uint8_t> env(4096 + 16, SENTINEL);
    std::uint32_t env_len = LEN_SENTINEL;
    ASSERT_EQ(C_EncMsgAppMasterKeyCur(env.data(), &env_len, plain.data(), c.len), 0);
    // Fatal on a mismatch, since env_len is used next as an index and a size.
    ASSERT_EQ(env_len, c.envelope_len);
    EXPECT_EQ(env[env_len], SENTINEL);
    // The envelope holds the plaintext and env_len - len fill bytes of that value.
    std::vector<std::uint8_t> opened(env_len);
    fake_master_decipher(opened.data(), env.data(), env_len);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));
    // A length of 1 leaves 15 bytes of value 15, and a length of 16 leaves 16 bytes of value 16.
    EXPECT_TRUE(
        std::all_of(opened.begin() + c.len, opened.end(), [&](std::uint8_t b) { return b == env_len - c.len; }));

    std::vector<std::uint8_t> back(4096, SENTINEL);
    std::uint32_t back_len = LEN_SENTINEL;
    ASSERT_EQ(C_DecMsgAppMasterKeyCur(back.data(), &back_len, env.data(), env_len), 0);
    ASSERT_EQ(back_len, c.len);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
  }
}

TEST_F(MessageExports, RefusesAPlaintextOf4096BytesAndWritesNothing) {
  const auto plain = bytes(4096, 1);
  // Room for the 4112 bytes that 4096 would pad to, so a wrong write would land inside the buffer
  // and be seen.
  std::vector<std::uint8_t> env(4112, SENTINEL);
  std::uint32_t env_len = LEN_SENTINEL;
  EXPECT_EQ(C_EncMsgAppMasterKeyCur(env.data(), &env_len, plain.data(), 4096), 1);
  EXPECT_EQ(env_len, LEN_SENTINEL);
  EXPECT_EQ(env, std::vector<std::uint8_t>(4112, SENTINEL));
  EXPECT_EQ(fake_call_count(), 0u);
}

// Every device misbehaviour comes back as 1, never as 2 or the device's code.
struct DEVICE_FAULT {
  const char *name;
  std::int32_t code;   // refusal code; 0: the call succeeds but misreports
  std::int32_t delta;  // misreported length
};
// The 20-byte message of the tests below pads to 32, so the misreports come out as 33, 31 and 16.
// The last is still a whole number of blocks, and a check for multiples of 16 alone would let it
// through.
constexpr DEVICE_FAULT DEVICE_FAULTS[] = {
    {"refuses with 1", 1, 0},      {"refuses with 2", 2, 0},       {"refuses with -1", -1, 0},
    {"reports 1 byte more", 0, 1}, {"reports 1 byte less", 0, -1}, {"reports a block less", 0, -16},
};

// The callers arm a fault on each loop pass without a reset, so they rely on the 1 meaning the
// next call of f.
void script(fake_function f, const DEVICE_FAULT &fault) {
  if (fault.code != 0) {
    fake_set_failure_code(fault.code);
    fake_fail_call(f, 1);
  } else {
    fake_misreport_length(f, 1, fault.delta);
  }
}

TEST_F(MessageExports, SealingIsOneForEveryDeviceFault) {
  const auto plain = bytes(20, 3);
  for (const DEVICE_FAULT &fault : DEVICE_FAULTS) {
    SCOPED_TRACE(fault.name);
    script(FAKE_ENC_MASTER, fault);
    std::vector<std::uint8_t> env(64);
    std::uint32_t env_len = LEN_SENTINEL;
    EXPECT_EQ(C_EncMsgAppMasterKeyCur(env.data(), &env_len, plain.data(), 20), 1);
  }
}

TEST_F(MessageExports, OpeningIsOneForEveryDeviceFaultAndWritesNothing) {
  const auto plain = bytes(20, 3);
  std::vector<std::uint8_t> env(32);
  std::uint32_t env_len = 0;
  // Sealed before a fault is armed: the envelope is valid, and each refusal below comes from the
  // fault alone.
  ASSERT_EQ(C_EncMsgAppMasterKeyCur(env.data(), &env_len, plain.data(), 20), 0);
  for (const DEVICE_FAULT &fault : DEVICE_FAULTS) {
    SCOPED_TRACE(fault.name);
    script(FAKE_DEC_MASTER, fault);
    std::vector<std::uint8_t> out(64, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(C_DecMsgAppMasterKeyCur(out.data(), &out_len, env.data(), env_len), 1);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, SENTINEL));
  }
}

TEST_F(MessageExports, OpeningRefusesBadLengthsWithoutADeviceCall) {
  const std::vector<std::uint8_t> env(4112, 0x10);
  // Empty, not a multiple of 16, and a multiple of 16 above the 4096 limit.
  for (std::uint32_t len : {0u, 17u, 4112u}) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> out(64, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(C_DecMsgAppMasterKeyCur(out.data(), &out_len, env.data(), len), 1);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, SENTINEL));
  }
  EXPECT_EQ(fake_call_count(), 0u);
}

TEST_F(MessageExports, OpeningChecksOnlyThatTheLastByteIsAtMost16) {
  struct CASE {
    std::uint8_t last;
    std::int32_t status;
    std::uint32_t len;
  };
  // The opened length is 32 minus the last byte: 0 keeps all 32, 16 leaves 16 and 3 leaves 29. The
  // other fill bytes are not compared: for 3 the byte before the last is 3 + 30 * 7 = 213, and the
  // envelope still opens.
  const CASE cases[] = {{17, 1, 0}, {0xFF, 1, 0}, {0, 0, 32}, {16, 0, 16}, {3, 0, 29}};
  for (const CASE &c : cases) {
    SCOPED_TRACE(int{c.last});
    auto plain = bytes(32, c.last);
    plain.back() = c.last;
    std::vector<std::uint8_t> env(32);
    fake_master_encipher(env.data(), plain.data(), 32);
    std::vector<std::uint8_t> out(64, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(C_DecMsgAppMasterKeyCur(out.data(), &out_len, env.data(), 32), c.status);
    if (c.status != 0) {
      EXPECT_EQ(out_len, LEN_SENTINEL);
      EXPECT_EQ(out, std::vector<std::uint8_t>(64, SENTINEL));
    } else {
      EXPECT_EQ(out_len, c.len);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.len, plain.begin()));
    }
  }
}

TEST_F(MessageExports, WithoutAnOpenSessionBothAreOne) {
  const auto plain = bytes(20, 3);
  std::vector<std::uint8_t> env(32);
  std::uint32_t env_len = 0;
  ASSERT_EQ(C_EncMsgAppMasterKeyCur(env.data(), &env_len, plain.data(), 20), 0);
  ASSERT_EQ(C_EndDevice(), 0);
  std::vector<std::uint8_t> out(64, SENTINEL);
  std::uint32_t out_len = LEN_SENTINEL;
  EXPECT_EQ(C_EncMsgAppMasterKeyCur(out.data(), &out_len, plain.data(), 20), 1);
  EXPECT_EQ(C_DecMsgAppMasterKeyCur(out.data(), &out_len, env.data(), env_len), 1);
  // Both went to the device with the handle it left behind, and were refused.
  ASSERT_EQ(fake_call_count(), 4u);
  // Entries 0 and 1 are the seal that made env and the C_EndDevice; 2 and 3 are the refused seal
  // and open.
  EXPECT_EQ(fake_call_at(2)->session, 0u);
  EXPECT_EQ(fake_call_at(3)->session, 0u);
}

}  // namespace
