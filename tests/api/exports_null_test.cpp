// SPDX-License-Identifier: Apache-2.0
// The one null-pointer rule of the seven exports: a null output buffer, a
// null length pointer, or a null input with a nonzero length gives the
// export's failure status with nothing written and no device call; a null
// input with length 0 is the empty input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "export_test_support.h"

namespace {

constexpr std::uint8_t SENTINEL = 0xEE;
constexpr std::uint32_t LEN_SENTINEL = 0xDEADBEEF;

// Inputs of plausible lengths and outputs filled with sentinels; the
// inputs need not be valid, since a null pointer is refused first.
struct Args {
  std::vector<std::uint8_t> in1 = std::vector<std::uint8_t>(64, 0x30);
  std::vector<std::uint8_t> in2 = std::vector<std::uint8_t>(64, 0x10);
  std::vector<std::uint8_t> in3 = std::vector<std::uint8_t>(64, 0x20);
  std::vector<std::uint8_t> out1 = std::vector<std::uint8_t>(ORMVALE_WRAPPED_PRIVATE_KEY_MAX, SENTINEL);
  std::vector<std::uint8_t> out2 = std::vector<std::uint8_t>(ORMVALE_WRAPPED_PRIVATE_KEY_MAX, SENTINEL);
  std::uint32_t len1 = LEN_SENTINEL;
  std::uint32_t len2 = LEN_SENTINEL;

  bool untouched() const {
    const std::vector<std::uint8_t> clean(ORMVALE_WRAPPED_PRIVATE_KEY_MAX, SENTINEL);
    return out1 == clean && out2 == clean && len1 == LEN_SENTINEL && len2 == LEN_SENTINEL;
  }
};

struct NULL_CASE {
  const char *name;
  std::int32_t (*call)(Args &);
};

constexpr std::uint32_t N = 64;  // the length given with each input

const NULL_CASE NULL_CASES[] = {
    // C_GenKeyPair: four outputs.
    {"C_GenKeyPair public_der",
     [](Args &a) { return C_GenKeyPair(0, 0, 1024, nullptr, &a.len1, a.out2.data(), &a.len2); }},
    {"C_GenKeyPair public_der_len",
     [](Args &a) { return C_GenKeyPair(0, 0, 1024, a.out1.data(), nullptr, a.out2.data(), &a.len2); }},
    {"C_GenKeyPair envelope",
     [](Args &a) { return C_GenKeyPair(0, 0, 1024, a.out1.data(), &a.len1, nullptr, &a.len2); }},
    {"C_GenKeyPair envelope_len",
     [](Args &a) { return C_GenKeyPair(0, 0, 1024, a.out1.data(), &a.len1, a.out2.data(), nullptr); }},
    // C_Ormvale: two inputs, four outputs.
    {"C_Ormvale recipient_public_der",
     [](Args &a) { return C_Ormvale(0, nullptr, N, a.in2.data(), N, a.out1.data(), &a.len1, a.out2.data(), &a.len2); }},
    {"C_Ormvale envelope",
     [](Args &a) { return C_Ormvale(0, a.in1.data(), N, nullptr, N, a.out1.data(), &a.len1, a.out2.data(), &a.len2); }},
    {"C_Ormvale wrapped_session_key",
     [](Args &a) { return C_Ormvale(0, a.in1.data(), N, a.in2.data(), N, nullptr, &a.len1, a.out2.data(), &a.len2); }},
    {"C_Ormvale wrapped_session_key_len",
     [](Args &a) {
       return C_Ormvale(0, a.in1.data(), N, a.in2.data(), N, a.out1.data(), nullptr, a.out2.data(), &a.len2);
     }},
    {"C_Ormvale wrapped_private_key",
     [](Args &a) { return C_Ormvale(0, a.in1.data(), N, a.in2.data(), N, a.out1.data(), &a.len1, nullptr, &a.len2); }},
    {"C_Ormvale wrapped_private_key_len",
     [](Args &a) {
       return C_Ormvale(0, a.in1.data(), N, a.in2.data(), N, a.out1.data(), &a.len1, a.out2.data(), nullptr);
     }},
    // C_GetPriKey: three inputs, two outputs; its failure status is 1 too.
    {"C_GetPriKey recipient_private_der",
     [](Args &a) { return C_GetPriKey(0, nullptr, N, a.in2.data(), N, a.in3.data(), N, a.out1.data(), &a.len1); }},
    {"C_GetPriKey wrapped_session_key",
     [](Args &a) { return C_GetPriKey(0, a.in1.data(), N, nullptr, N, a.in3.data(), N, a.out1.data(), &a.len1); }},
    {"C_GetPriKey wrapped_private_key",
     [](Args &a) { return C_GetPriKey(0, a.in1.data(), N, a.in2.data(), N, nullptr, N, a.out1.data(), &a.len1); }},
    {"C_GetPriKey private_der",
     [](Args &a) { return C_GetPriKey(0, a.in1.data(), N, a.in2.data(), N, a.in3.data(), N, nullptr, &a.len1); }},
    {"C_GetPriKey private_der_len",
     [](Args &a) { return C_GetPriKey(0, a.in1.data(), N, a.in2.data(), N, a.in3.data(), N, a.out1.data(), nullptr); }},
    // The message exports: one input, two outputs each.
    {"C_EncMsgAppMasterKeyCur envelope",
     [](Args &a) { return C_EncMsgAppMasterKeyCur(nullptr, &a.len1, a.in1.data(), N); }},
    {"C_EncMsgAppMasterKeyCur envelope_len",
     [](Args &a) { return C_EncMsgAppMasterKeyCur(a.out1.data(), nullptr, a.in1.data(), N); }},
    {"C_EncMsgAppMasterKeyCur plaintext",
     [](Args &a) { return C_EncMsgAppMasterKeyCur(a.out1.data(), &a.len1, nullptr, N); }},
    {"C_DecMsgAppMasterKeyCur plaintext",
     [](Args &a) { return C_DecMsgAppMasterKeyCur(nullptr, &a.len1, a.in2.data(), 16); }},
    {"C_DecMsgAppMasterKeyCur plaintext_len",
     [](Args &a) { return C_DecMsgAppMasterKeyCur(a.out1.data(), nullptr, a.in2.data(), 16); }},
    {"C_DecMsgAppMasterKeyCur envelope",
     [](Args &a) { return C_DecMsgAppMasterKeyCur(a.out1.data(), &a.len1, nullptr, 16); }},
};

class NullPointers : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    open_session();
  }
};

TEST_F(NullPointers, AreRefusedWithNothingWrittenAndNoDeviceCall) {
  for (const NULL_CASE &c : NULL_CASES) {
    SCOPED_TRACE(c.name);
    fake_clear_log();
    Args a;
    EXPECT_EQ(c.call(a), 1);
    EXPECT_TRUE(a.untouched());
    EXPECT_EQ(fake_call_count(), 0u);
  }
}

TEST_F(NullPointers, ANullInputOfLengthZeroIsTheEmptyInput) {
  // Sealing nothing gives the envelope of the empty message: one block of
  // sixteen bytes 0x10.
  std::vector<std::uint8_t> env(32, SENTINEL);
  std::uint32_t env_len = LEN_SENTINEL;
  ASSERT_EQ(C_EncMsgAppMasterKeyCur(env.data(), &env_len, nullptr, 0), 0);
  ASSERT_EQ(env_len, 16u);
  std::vector<std::uint8_t> opened(16);
  fake_master_decipher(opened.data(), env.data(), 16);
  EXPECT_EQ(opened, std::vector<std::uint8_t>(16, 0x10));
  std::vector<std::uint8_t> back(16, SENTINEL);
  std::uint32_t back_len = LEN_SENTINEL;
  ASSERT_EQ(C_DecMsgAppMasterKeyCur(back.data(), &back_len, env.data(), env_len), 0);
  EXPECT_EQ(back_len, 0u);

  // An empty envelope, recipient key or key DER is refused like any other
  // empty input of those arguments.
  Args a;
  fake_clear_log();
  EXPECT_EQ(C_DecMsgAppMasterKeyCur(a.out1.data(), &a.len1, nullptr, 0), 1);
  EXPECT_EQ(C_Ormvale(0, a.in1.data(), N, nullptr, 0, a.out1.data(), &a.len1, a.out2.data(), &a.len2), 1);
  EXPECT_EQ(C_GetPriKey(0, nullptr, 0, a.in2.data(), N, a.in3.data(), N, a.out1.data(), &a.len1), 1);
  EXPECT_TRUE(a.untouched());
  EXPECT_EQ(fake_call_count(), 0u);
}

}  // namespace
