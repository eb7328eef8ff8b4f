// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/session_cipher.h"
#include "status_print.h"
#include "device_test_support.h"

namespace {

constexpr std::uint8_t SENTINEL = 0xEE;
constexpr std::uint32_t LEN_SENTINEL = 0xDEADBEEF;
constexpr std::uint8_t KEY[SESSION_CIPHER_KEY_LEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

class SessionCipher : public DeviceTest {};

// The piece lengths that a padded length of `total` goes to the device in.
std::vector<std::uint32_t> expected_pieces(std::uint32_t total) {
  std::vector<std::uint32_t> pieces(total / SESSION_PIECE_LEN, SESSION_PIECE_LEN);
  pieces.push_back(total % SESSION_PIECE_LEN);
  return pieces;
}

std::vector<std::uint8_t> ssf33(const std::vector<std::uint8_t> &plain) {
  std::vector<std::uint8_t> ct(plain.size());
  fake_ssf33_encipher(KEY, ct.data(), plain.data(), static_cast<std::uint32_t>(plain.size()));
  return ct;
}

// Checks the log against the pieces of one operation: one call per piece,
// in order, each at its offset of `in` and `out`, with the session, mode 1,
// the key and length 16, and a reported length preset to 0 for every piece.
void expect_piece_calls(fake_function f, const std::vector<std::uint32_t> &pieces, const std::uint8_t *in,
                        const std::uint8_t *out) {
  ASSERT_EQ(fake_call_count(), pieces.size());
  const FAKE_CALL *first = fake_call_at(0);
  if (in == nullptr) in = first->in;  // session_encrypt reads from its own working copy
  std::size_t offset = 0;
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    SCOPED_TRACE(testing::Message() << "piece " << j);
    const FAKE_CALL *c = fake_call_at(static_cast<std::uint32_t>(j));
    EXPECT_EQ(c->function, f);
    EXPECT_EQ(c->session, g_device_session);
    EXPECT_EQ(c->mode, SESSION_SSF33_MODE);
    EXPECT_EQ(c->key_len, SESSION_CIPHER_KEY_LEN);
    EXPECT_EQ(0, std::memcmp(c->key, KEY, SESSION_CIPHER_KEY_LEN));
    EXPECT_EQ(c->in_len, pieces[j]);
    EXPECT_EQ(c->in, in + offset);
    EXPECT_EQ(c->out, out + offset);
    EXPECT_EQ(c->out_len_on_entry, 0u);
    offset += pieces[j];
  }
}

// ---- session_encrypt ------------------------------------------------------

TEST_F(SessionCipher, EncryptPadsAndSplitsIntoPiecesOf15040ThenAFinalPiece) {
  std::vector<std::uint32_t> lengths = {0, 15, 16, 15040, 30080};
  for (std::uint32_t len = 15024; len <= 15039; ++len) lengths.push_back(len);  // pads to exactly 15040
  for (std::uint32_t len : lengths) {
    SCOPED_TRACE(len);
    fake_clear_log();
    const auto plain = pattern(len, len);
    const auto padded_plain = padded(plain);
    const auto total = static_cast<std::uint32_t>(padded_plain.size());
    std::vector<std::uint8_t> out(total + 16, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    ASSERT_EQ(session_encrypt(KEY, out.data(), &out_len, plain.data(), len), SESSION_OK);
    EXPECT_EQ(out_len, total);
    expect_piece_calls(FAKE_SSF33_ENCRYPT, expected_pieces(total), nullptr, out.data());
    // No chaining from piece to piece: the ciphertext is the block-wise
    // encipherment of the whole padded plaintext, and nothing lies behind it.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + total, ssf33(padded_plain).begin()));
    EXPECT_EQ(out[total], SENTINEL);
  }
}

TEST_F(SessionCipher, EncryptSpotChecksOfTheSplit) {
  // Written out by hand, independently of expected_pieces.
  struct CASE {
    std::uint32_t len;
    std::vector<std::uint32_t> pieces;
  };
  const CASE cases[] = {
      {0, {16}}, {15039, {15040, 0}}, {15040, {15040, 16}}, {30080, {15040, 15040, 16}}, {30079, {15040, 15040, 0}},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.len);
    fake_clear_log();
    std::vector<std::uint8_t> out(c.len + 16);
    std::uint32_t out_len = 0;
    ASSERT_EQ(session_encrypt(KEY, out.data(), &out_len, pattern(c.len).data(), c.len), SESSION_OK);
    std::vector<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < fake_call_count(); ++i) seen.push_back(fake_call_at(i)->in_len);
    EXPECT_EQ(seen, c.pieces);
  }
}

// A device that refuses, misreports or does not report one piece: the
// operation stops there.
constexpr std::int32_t UNREPORTED = 0x7FFFFFFF;  // the call succeeds but leaves the length as it was
struct PIECE_FAULT {
  std::uint32_t nth;   // the piece (call) that goes wrong, from 1
  std::int32_t delta;  // 0: the call is refused; UNREPORTED; else its length is misreported by delta
  SESSION_STATUS status;
};
constexpr PIECE_FAULT PIECE_FAULTS[] = {
    {1, 0, SESSION_DEVICE_FAILED},
    {2, 0, SESSION_DEVICE_FAILED},
    {3, 0, SESSION_DEVICE_FAILED},
    {1, -1, SESSION_DEVICE_LENGTH},
    {2, 1, SESSION_DEVICE_LENGTH},
    {3, -1, SESSION_DEVICE_LENGTH},
    {3, 16, SESSION_DEVICE_LENGTH},
    // The second full piece would pass with the first one's 15040 if the
    // reported length were not reset before every piece.
    {1, UNREPORTED, SESSION_DEVICE_LENGTH},
    {2, UNREPORTED, SESSION_DEVICE_LENGTH},
    {3, UNREPORTED, SESSION_DEVICE_LENGTH},
};

void script_fault(fake_function f, const PIECE_FAULT &fault) {
  if (fault.delta == 0) fake_fail_call(f, fault.nth);
  else if (fault.delta == UNREPORTED) fake_leave_length_unreported(f, fault.nth, 1);
  else fake_misreport_length(f, fault.nth, fault.delta);
}

TEST_F(SessionCipher, EncryptStopsAtTheFirstPieceThatGoesWrong) {
  const std::uint32_t len = 30080;  // pieces of 15040, 15040, 16
  const auto plain = pattern(len);
  for (const PIECE_FAULT &fault : PIECE_FAULTS) {
    SCOPED_TRACE(testing::Message() << "piece " << fault.nth << " delta " << fault.delta);
    fake_reset();
    ASSERT_EQ(QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN), 0);
    fake_clear_log();
    script_fault(FAKE_SSF33_ENCRYPT, fault);
    std::vector<std::uint8_t> out(len + 16);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(session_encrypt(KEY, out.data(), &out_len, plain.data(), len), fault.status);
    EXPECT_EQ(fake_call_count(), fault.nth);
    EXPECT_EQ(out_len, LEN_SENTINEL);
  }
}

TEST_F(SessionCipher, EncryptChecksTheEmptyFinalPieceLikeAnyOther) {
  const std::uint32_t len = 15024;  // pieces of 15040 and 0
  const auto plain = pattern(len);
  for (const PIECE_FAULT &fault :
       {PIECE_FAULT{2, 0, SESSION_DEVICE_FAILED}, PIECE_FAULT{2, 1, SESSION_DEVICE_LENGTH}}) {
    SCOPED_TRACE(fault.delta);
    fake_clear_log();
    script_fault(FAKE_SSF33_ENCRYPT, fault);
    std::vector<std::uint8_t> out(len + 16);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(session_encrypt(KEY, out.data(), &out_len, plain.data(), len), fault.status);
    EXPECT_EQ(fake_call_count(), 2u);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    fake_misreport_length(FAKE_SSF33_ENCRYPT, 0, 0);
  }
}

TEST_F(SessionCipher, EncryptWithoutWorkingMemoryIsOneWithoutADeviceCall) {
  const auto plain = pattern(100);
  std::vector<std::uint8_t> out(128, SENTINEL);
  std::uint32_t out_len = LEN_SENTINEL;
  heap_fail_nth(1);
  EXPECT_EQ(session_encrypt(KEY, out.data(), &out_len, plain.data(), 100), SESSION_REFUSED);
  EXPECT_EQ(heap_alloc_count(), 1u);
  EXPECT_EQ(fake_call_count(), 0u);
  EXPECT_EQ(out_len, LEN_SENTINEL);
  EXPECT_EQ(out, std::vector<std::uint8_t>(128, SENTINEL));
}

TEST_F(SessionCipher, EncryptRefusesLengthsWhosePaddedSizeOverflows32Bits) {
  const std::uint8_t plain[16] = {};
  for (std::uint32_t len : {0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(len);
    std::uint8_t out[16] = {};
    std::uint32_t out_len = LEN_SENTINEL;
    heap_fail_nth(0);
    // Refused before the plaintext is read or anything is allocated.
    EXPECT_EQ(session_encrypt(KEY, out, &out_len, plain, len), SESSION_REFUSED);
    EXPECT_EQ(heap_alloc_count(), 0u);
    EXPECT_EQ(out_len, LEN_SENTINEL);
  }
  EXPECT_EQ(fake_call_count(), 0u);
}

TEST_F(SessionCipher, WithoutAnOpenSessionTheDeviceRefuses) {
  ASSERT_EQ(QMCSP_End(&g_device_session), 0);
  std::vector<std::uint8_t> out(32);
  std::uint32_t out_len = LEN_SENTINEL;
  EXPECT_EQ(session_encrypt(KEY, out.data(), &out_len, pattern(16).data(), 16), SESSION_DEVICE_FAILED);
  EXPECT_EQ(session_decrypt(KEY, out.data(), &out_len, ssf33(padded(pattern(16))).data(), 32), SESSION_DEVICE_FAILED);
  EXPECT_EQ(out_len, LEN_SENTINEL);
}

// ---- session_decrypt ------------------------------------------------------

TEST_F(SessionCipher, DecryptRefusesEmptyAndPartialBlocksWithoutADeviceCall) {
  const std::vector<std::uint8_t> ct(15056, 0);
  for (std::uint32_t len : {0u, 1u, 15u, 17u, 15041u}) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> out(64, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(session_decrypt(KEY, out.data(), &out_len, ct.data(), len), SESSION_REFUSED);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, SENTINEL));
  }
  EXPECT_EQ(fake_call_count(), 0u);
}

TEST_F(SessionCipher, DecryptDeciphersStraightFromTheInputInTheSamePieces) {
  for (std::uint32_t total : {16u, 15040u, 15056u, 30096u, 45120u}) {
    SCOPED_TRACE(total);
    fake_clear_log();
    const auto plain = padded(pattern(total - 16, total));
    const auto ct = ssf33(plain);
    std::vector<std::uint8_t> out(total + 16, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    ASSERT_EQ(session_decrypt(KEY, out.data(), &out_len, ct.data(), total), SESSION_OK);
    EXPECT_EQ(out_len, total - 16);
    expect_piece_calls(FAKE_SSF33_DECRYPT, expected_pieces(total), ct.data(), out.data());
    // The whole deciphered text, padding included, stays in the output.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(out[total], SENTINEL);
  }
}

TEST_F(SessionCipher, DecryptTakesOffWhatTheLastByteSaysUpTo16) {
  struct CASE {
    std::uint8_t last;
    SESSION_STATUS status;
    std::uint32_t plain_len;
  };
  const CASE cases[] = {
      {16, SESSION_OK, 16},         {1, SESSION_OK, 31},
      {0, SESSION_OK, 32},  // 0 passes and strips nothing
      {17, SESSION_BAD_PADDING, 0}, {0xFF, SESSION_BAD_PADDING, 0},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(int{c.last});
    auto plain = pattern(32, c.last);
    plain.back() = c.last;  // the bytes before it are not compared
    const auto ct = ssf33(plain);
    std::vector<std::uint8_t> out(32);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(session_decrypt(KEY, out.data(), &out_len, ct.data(), 32), c.status);
    EXPECT_EQ(out_len, c.status == SESSION_OK ? c.plain_len : LEN_SENTINEL);
    // Refused: nothing of the deciphered text stays behind.
    if (c.status != SESSION_OK) {
      EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0));
    }
  }
}

TEST_F(SessionCipher, DecryptStopsAtTheFirstPieceThatGoesWrong) {
  const std::uint32_t total = 30096;  // pieces of 15040, 15040, 16
  const auto ct = ssf33(padded(pattern(total - 16)));
  for (const PIECE_FAULT &fault : PIECE_FAULTS) {
    SCOPED_TRACE(testing::Message() << "piece " << fault.nth << " delta " << fault.delta);
    fake_reset();
    ASSERT_EQ(QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN), 0);
    fake_clear_log();
    script_fault(FAKE_SSF33_DECRYPT, fault);
    std::vector<std::uint8_t> out(total + 16, SENTINEL);
    std::uint32_t out_len = LEN_SENTINEL;
    EXPECT_EQ(session_decrypt(KEY, out.data(), &out_len, ct.data(), total), fault.status);
    EXPECT_EQ(fake_call_count(), fault.nth);
    EXPECT_EQ(out_len, LEN_SENTINEL);
    // Every byte up to the end of the failing piece is wiped (the device
    // may have written it); nothing beyond is touched.
    const std::size_t reached = std::min<std::size_t>(std::size_t{fault.nth} * SESSION_PIECE_LEN, total);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(reached),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(reached), out.end(),
                            [](std::uint8_t b) { return b == SENTINEL; }));
  }
}

TEST_F(SessionCipher, DecryptGivesBackWhatEncryptMade) {
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t len = 0; len <= 48; ++len) lengths.push_back(len);
  for (std::uint32_t len = 15020; len <= 15060; ++len) lengths.push_back(len);
  for (std::uint32_t len : {30079u, 30080u, 45119u, 45120u, 100000u}) lengths.push_back(len);
  for (std::uint32_t len : lengths) {
    SCOPED_TRACE(len);
    const auto plain = pattern(len, len + 3);
    std::vector<std::uint8_t> ct(len + 16);
    std::vector<std::uint8_t> back(len + 16);
    std::uint32_t ct_len = 0;
    std::uint32_t back_len = 0;
    ASSERT_EQ(session_encrypt(KEY, ct.data(), &ct_len, plain.data(), len), SESSION_OK);
    ASSERT_EQ(session_decrypt(KEY, back.data(), &back_len, ct.data(), ct_len), SESSION_OK);
    ASSERT_EQ(back_len, len);
    ASSERT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
  }
}

}  // namespace
