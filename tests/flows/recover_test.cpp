// SPDX-License-Identifier: Apache-2.0
// C_GetPriKey's stages and their fixed codes, with session key blocks made
// by OpenSSL.
#include <openssl/rsa.h>

#include "flows_support.h"

namespace {

class RecoverTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    recipient_ = recipient_key(1024, 65537, false);
    recipient_private_ = private_der(recipient_.get());
    for (std::size_t i = 0; i < 16; ++i) session_key_[i] = static_cast<std::uint8_t>(0xC0 + i);
    // The private key DER stand-in: 100 bytes, padded and enciphered under
    // the session key as the device does.
    plain_ = Bytes(100);
    for (std::size_t i = 0; i < plain_.size(); ++i) plain_[i] = static_cast<std::uint8_t>(i * 3);
    Bytes padded = plain_;
    padded.insert(padded.end(), 12, 12);
    wrapped_.resize(padded.size());
    fake_ssf33_encipher(session_key_.data(), wrapped_.data(), padded.data(), static_cast<std::uint32_t>(padded.size()));
  }

  // A PKCS#1 v1.5 type-2 block carrying `message`, enciphered by OpenSSL.
  Bytes block_with(const Bytes &message) const {
    const Bytes out = pkey_encrypt(recipient_.get(), message, RSA_PKCS1_PADDING);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(EVP_PKEY_get_size(recipient_.get())));
    return out;
  }
  // The raw RSA of a chosen block (no padding applied).
  Bytes raw_block(const Bytes &block) const {
    const Bytes out = pkey_encrypt(recipient_.get(), block, RSA_NO_PADDING);
    EXPECT_EQ(out.size(), block.size());
    return out;
  }

  std::int32_t recover(const Bytes &key_der, const Bytes &block, const Bytes &wrapped) {
    out_.assign(wrapped.size(), 0xAA);
    out_len_ = 0xDEADBEEF;
    return C_GetPriKey(0, key_der.data(), static_cast<std::uint32_t>(key_der.size()), block.data(),
                       static_cast<std::uint32_t>(block.size()), wrapped.data(),
                       static_cast<std::uint32_t>(wrapped.size()), out_.data(), &out_len_);
  }
  void expect_untouched() const {
    EXPECT_EQ(out_len_, 0xDEADBEEF);
    EXPECT_EQ(out_, Bytes(out_.size(), 0xAA));
  }

  pkey_ptr recipient_;
  Bytes recipient_private_;
  Bytes session_key_ = Bytes(16);
  Bytes plain_;
  Bytes wrapped_;
  Bytes out_;
  std::uint32_t out_len_ = 0;
};

TEST_F(RecoverTest, RecoversTheKeyFromAnOpenSslBlock) {
  ASSERT_EQ(recover(recipient_private_, block_with(session_key_), wrapped_), 0);
  out_.resize(out_len_);
  EXPECT_EQ(out_, plain_);
}

// A longer message supplies its first 16 bytes as the session key.
TEST_F(RecoverTest, ALongerMessageGivesItsFirstSixteenBytes) {
  Bytes message = session_key_;
  message.insert(message.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  ASSERT_EQ(recover(recipient_private_, block_with(message), wrapped_), 0);
  EXPECT_EQ(out_len_, plain_.size());
}

TEST_F(RecoverTest, ARecipientKeyThatDoesNotDecodeGivesOne) {
  const Bytes block = block_with(session_key_);
  Bytes truncated(recipient_private_.begin(), recipient_private_.end() - 1);
  Bytes public_only = public_der(recipient_.get());  // only two elements
  for (const Bytes &key : {truncated, public_only, Bytes{}, Bytes{0x30, 0x00}}) {
    EXPECT_EQ(recover(key, block, wrapped_), 1);
    expect_untouched();
  }
  EXPECT_EQ(fake_call_count(), 0u);
}

TEST_F(RecoverTest, ASessionKeyThatIsNotRecoveredGivesTwo) {
  const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(recipient_.get()));
  Bytes too_long = block_with(session_key_);
  too_long.insert(too_long.begin(), 0x00);  // k + 1 bytes
  Bytes type1(k, 0xFF);
  type1[0] = 0x00;
  type1[1] = 0x01;
  type1[k - 17] = 0x00;
  Bytes short_filler(k, 0x22);  // separator at offset 9: 7 filler bytes
  short_filler[0] = 0x00;
  short_filler[1] = 0x02;
  short_filler[9] = 0x00;
  pkey_ptr other = recipient_key(1024, 3, false);
  const Bytes under_other_key = pkey_encrypt(other.get(), session_key_, RSA_PKCS1_PADDING);
  ASSERT_EQ(under_other_key.size(), k);

  struct CASE {
    const char *name;
    Bytes block;
  };
  const CASE cases[] = {
      {"longer than the modulus", too_long},
      {"block type 1", raw_block(type1)},
      {"fewer than 8 filler bytes", raw_block(short_filler)},
      {"a 15-byte message", block_with(Bytes(15, 0x42))},
      {"an empty block", Bytes{}},
  };
  std::vector<Bytes> keys_used;
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    fake_clear_log();
    EXPECT_EQ(recover(recipient_private_, c.block, wrapped_), 2);
    expect_untouched();
    // A refused block still costs what an accepted one does: one device
    // decryption of the caller's wrapped key, here into a scratch area and
    // under a fresh random key, never the caller's output.
    ASSERT_EQ(fake_call_count(), 1u);
    const FAKE_CALL *call = fake_call_at(0);
    EXPECT_EQ(call->function, FAKE_SSF33_DECRYPT);
    EXPECT_EQ(call->in, wrapped_.data());
    EXPECT_EQ(call->in_len, wrapped_.size());
    EXPECT_NE(call->out, out_.data());
    const Bytes key(call->key, call->key + 16);
    EXPECT_NE(key, session_key_);
    for (const Bytes &earlier : keys_used) EXPECT_NE(key, earlier);
    keys_used.push_back(key);
  }
  // Under another key the block deciphers to noise: refused, or at best a
  // wrong session key, never the right private key; one device decryption
  // either way.
  fake_clear_log();
  const std::int32_t rc = recover(recipient_private_, under_other_key, wrapped_);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(fake_calls_of(FAKE_SSF33_DECRYPT), 1u);
}

TEST_F(RecoverTest, ACiphertextThatIsNotDecipheredGivesThree) {
  const Bytes block = block_with(session_key_);
  Bytes ragged = wrapped_;
  ragged.push_back(0);
  EXPECT_EQ(recover(recipient_private_, block, ragged), 3);
  EXPECT_EQ(out_len_, 0xDEADBEEF);

  fake_fail_call(FAKE_SSF33_DECRYPT, 1);
  EXPECT_EQ(recover(recipient_private_, block, wrapped_), 3);
  EXPECT_EQ(out_len_, 0xDEADBEEF);

  // A last deciphered byte above 16.
  Bytes bad_pad = plain_;
  bad_pad.insert(bad_pad.end(), 12, 17);
  Bytes wrapped(bad_pad.size());
  fake_ssf33_encipher(session_key_.data(), wrapped.data(), bad_pad.data(), static_cast<std::uint32_t>(bad_pad.size()));
  EXPECT_EQ(recover(recipient_private_, block, wrapped), 3);

  // No open session: only the device stage fails.
  ASSERT_EQ(QMCSP_End(&g_device_session), 0);
  EXPECT_EQ(recover(recipient_private_, block, wrapped_), 3);
}

// Whatever made the third stage fail, nothing of what the device
// deciphered reaches private_der: it is written only on success.
TEST_F(RecoverTest, AFailedDecipheringLeavesNoKeyBytesBehind) {
  const Bytes block = block_with(session_key_);
  Bytes bad_pad = plain_;
  bad_pad.insert(bad_pad.end(), 12, 17);
  Bytes wrapped_bad_pad(bad_pad.size());
  fake_ssf33_encipher(session_key_.data(), wrapped_bad_pad.data(), bad_pad.data(),
                      static_cast<std::uint32_t>(bad_pad.size()));
  struct CASE {
    const char *name;
    void (*script)();
    const Bytes *wrapped;
  };
  const CASE cases[] = {
      {"last deciphered byte above 16", [] {}, &wrapped_bad_pad},
      {"the device answers one byte short", [] { fake_misreport_length(FAKE_SSF33_DECRYPT, 1, -1); }, &wrapped_},
      {"the device leaves the length unreported", [] { fake_leave_length_unreported(FAKE_SSF33_DECRYPT, 1, 1); },
       &wrapped_},
      {"the device refuses", [] { fake_fail_call(FAKE_SSF33_DECRYPT, 1); }, &wrapped_},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    EXPECT_EQ(recover(recipient_private_, block, *c.wrapped), 3);
    expect_untouched();
  }
}

// Each length is checked against what a valid input of its argument can be
// before anything is allocated or read for it, at the stage that uses it,
// so the statuses stay those of the stages.  The buffers behind the
// lengths are short: nothing past them may be read.
TEST_F(RecoverTest, ImpossibleLengthsAreRefusedAtTheirStageBeforeAnyAllocation) {
  const Bytes block = block_with(session_key_);
  struct CASE {
    const char *name;
    std::uint32_t key_len, block_len, wrapped_len;
    std::int32_t status;
    bool allocates;              // the stages before the refused one allocate
    std::uint32_t device_calls;  // a refused block still costs the third stage's one call
  };
  const auto key_len = static_cast<std::uint32_t>(recipient_private_.size());
  const auto good_block_len = static_cast<std::uint32_t>(block.size());
  const auto good_wrapped_len = static_cast<std::uint32_t>(wrapped_.size());
  const CASE cases[] = {
      {"recipient key of 0xFFFFFFF0 bytes", 0xFFFFFFF0u, good_block_len, good_wrapped_len, 1, false, 0},
      {"recipient key of 16385 bytes", ORMVALE_RECIPIENT_KEY_DER_MAX + 1, good_block_len, good_wrapped_len, 1, false,
       0},
      {"session key block of 257 bytes", key_len, 257, good_wrapped_len, 2, true, 1},
      {"session key block of 0xFFFFFFF0 bytes", key_len, 0xFFFFFFF0u, good_wrapped_len, 2, true, 1},
      {"wrapped key of 4128 bytes", key_len, good_block_len, 4128, 3, true, 0},
      {"wrapped key of 0x7FFFFFF0 bytes", key_len, good_block_len, 0x7FFFFFF0u, 3, true, 0},
      {"both too long", key_len, 0xFFFFFFF0u, 0x7FFFFFF0u, 2, true, 0},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    fake_clear_log();
    heap_fail_nth(0);
    Bytes out(64, 0xAA);
    std::uint32_t out_len = 0xDEADBEEF;
    EXPECT_EQ(C_GetPriKey(0, recipient_private_.data(), c.key_len, block.data(), c.block_len, wrapped_.data(),
                          c.wrapped_len, out.data(), &out_len),
              c.status);
    if (!c.allocates) {
      EXPECT_EQ(heap_alloc_count(), 0u);
    }
    EXPECT_EQ(fake_call_count(), c.device_calls);
    EXPECT_EQ(out, Bytes(64, 0xAA));
    EXPECT_EQ(out_len, 0xDEADBEEF);
  }
}

TEST_F(RecoverTest, AllocationFailuresGiveOne) {
  const Bytes block = block_with(session_key_);
  for (std::uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    heap_fail_nth(nth);
    const std::int32_t rc = recover(recipient_private_, block, wrapped_);
    const std::uint32_t attempted = heap_alloc_count();
    heap_fail_nth(0);
    if (attempted < nth) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, 1);  // the working buffer or the key decoder's memory
  }
}

}  // namespace
