// SPDX-License-Identifier: Apache-2.0
// C_Ormvale and the whole road (generation, transfer, recovery) with
// recipient keys from OpenSSL, which also deciphers the session key block.
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "flows_support.h"

namespace {

struct TRANSFER {
  std::int32_t status;
  Bytes session_key_block;
  Bytes wrapped_key;
};

TRANSFER transfer(const Bytes &recipient_public, const Bytes &envelope, std::uint32_t reserved = 0) {
  TRANSFER t{0, Bytes(256, 0xAA), Bytes(envelope.size() + 16, 0xAA)};
  std::uint32_t sk_len = 0xDEADBEEF, wk_len = 0xDEADBEEF;
  t.status = C_Ormvale(reserved, recipient_public.data(), static_cast<std::uint32_t>(recipient_public.size()),
                       envelope.data(), static_cast<std::uint32_t>(envelope.size()), t.session_key_block.data(),
                       &sk_len, t.wrapped_key.data(), &wk_len);
  if (sk_len != 0xDEADBEEF) t.session_key_block.resize(sk_len);
  if (wk_len != 0xDEADBEEF) t.wrapped_key.resize(wk_len);
  return t;
}

// Counts the operating system's random draws (session keys and filler).
std::uint32_t g_draws = 0;
std::int32_t counting_source(std::uint8_t *out, std::uint32_t len) {
  ++g_draws;
  for (std::uint32_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7) ^ g_draws);
  return 0;
}
std::int32_t failing_source(std::uint8_t *, std::uint32_t) { return 1; }

using TransferTest = FlowTest;

struct ROAD_CASE {
  int bits;
  unsigned long e;
  bool swapped;
  // The recipient's keys with one element more than the decoders read: a
  // third INTEGER after the public exponent, otherPrimeInfos after the
  // coefficient.  Both flows ignore it.
  bool trailing_element = false;
};

Bytes recipient_public(const ROAD_CASE &c, const EVP_PKEY *recipient) {
  const Bytes der = public_der(recipient);
  return c.trailing_element ? with_element_appended(der, der_element(V_ASN1_INTEGER, 300, 0x01)) : der;
}

Bytes recipient_private_der(const ROAD_CASE &c, const EVP_PKEY *recipient) {
  const Bytes der = private_der(recipient);
  return c.trailing_element ? with_element_appended(der, other_prime_infos(128)) : der;
}

class WholeRoadTest : public FlowTest, public ::testing::WithParamInterface<ROAD_CASE> {};

// Generation, transfer to an OpenSSL recipient, recovery: the recovered key
// is exactly the one inside the envelope, and both ciphertexts check out
// against independent peers.
TEST_P(WholeRoadTest, RecoversExactlyThePrivateKeyInsideTheEnvelope) {
  const ROAD_CASE c = GetParam();
  pkey_ptr recipient = recipient_key(c.bits, c.e, c.swapped);
  const GENERATED_PAIR pair = generate_pair();
  const Bytes key_der = open_envelope(pair.envelope);

  const TRANSFER t = transfer(recipient_public(c, recipient.get()), pair.envelope, 0x7777);
  ASSERT_EQ(t.status, 0);
  ASSERT_EQ(t.session_key_block.size(), static_cast<std::size_t>(EVP_PKEY_get_size(recipient.get())));
  ASSERT_EQ(t.wrapped_key.size() % 16, 0u);
  EXPECT_GE(t.wrapped_key.size(), key_der.size() + 1);
  EXPECT_LE(t.wrapped_key.size(), key_der.size() + 16);

  // OpenSSL opens the session key block; the session key deciphers the
  // wrapped key to the padded private key DER.
  Bytes session_key;
  ASSERT_TRUE(pkey_decrypt(recipient.get(), t.session_key_block, &session_key, RSA_PKCS1_PADDING));
  ASSERT_EQ(session_key.size(), 16u);
  Bytes deciphered(t.wrapped_key.size());
  fake_ssf33_decipher(session_key.data(), deciphered.data(), t.wrapped_key.data(),
                      static_cast<std::uint32_t>(t.wrapped_key.size()));
  const auto fill = static_cast<std::uint8_t>(16 - key_der.size() % 16);
  Bytes padded = key_der;
  padded.insert(padded.end(), fill, fill);
  EXPECT_EQ(deciphered, padded);

  // The recipient's side through the library.  Its key decoder takes the
  // moduli of 512, 768, 1024 and 2048 bits only: a 1536-bit recipient
  // opens the transfer with its own RSA software (as OpenSSL did above).
  const Bytes recipient_private = recipient_private_der(c, recipient.get());
  Bytes out(t.wrapped_key.size(), 0xAA);
  std::uint32_t out_len = 0;
  const std::int32_t expected = c.bits == 1536 ? 1 : 0;
  ASSERT_EQ(C_GetPriKey(0x9999, recipient_private.data(), static_cast<std::uint32_t>(recipient_private.size()),
                        t.session_key_block.data(), static_cast<std::uint32_t>(t.session_key_block.size()),
                        t.wrapped_key.data(), static_cast<std::uint32_t>(t.wrapped_key.size()), out.data(), &out_len),
            expected);
  if (expected != 0) return;
  out.resize(out_len);
  EXPECT_EQ(out, key_der);
  const pkey_ptr recovered = private_key_of_der(out.data(), out.size());
  ASSERT_NE(recovered, nullptr);
  EXPECT_TRUE(openssl_checks_key(recovered.get()));
}

std::vector<ROAD_CASE> road_cases() {
  std::vector<ROAD_CASE> v;
  for (int bits : {512, 768, 1024, 1536, 2048})
    for (unsigned long e : {3ul, 65537ul})
      for (bool swapped : {false, true}) v.push_back({bits, e, swapped});
  // At 2048 bits these keys take 574 and over 1590 bytes, more than the
  // two and nine INTEGERs in their longest header forms.
  for (int bits : {512, 2048}) v.push_back({bits, 65537, false, true});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Recipients, WholeRoadTest, ::testing::ValuesIn(road_cases()),
                         [](const ::testing::TestParamInfo<ROAD_CASE> &info) {
                           return std::to_string(info.param.bits) + "_e" + std::to_string(info.param.e) +
                                  (info.param.swapped ? "_p_lt_q" : "_p_gt_q") +
                                  (info.param.trailing_element ? "_trailing_element" : "");
                         });

TEST_F(TransferTest, EachTransferDrawsAFreshSessionKey) {
  pkey_ptr recipient = recipient_key(1024, 65537, false);
  const GENERATED_PAIR pair = generate_pair();
  const TRANSFER a = transfer(public_der(recipient.get()), pair.envelope);
  const TRANSFER b = transfer(public_der(recipient.get()), pair.envelope);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_NE(a.wrapped_key, b.wrapped_key);
  EXPECT_NE(a.session_key_block, b.session_key_block);
}

// One transfer asks the operating system for random bytes once: the
// session key's and the filler's (with a spare for its zero bytes) come
// from one request, for every recipient size.  The block still opens.
TEST_F(TransferTest, OneTransferAsksTheSystemForRandomBytesOnce) {
  const GENERATED_PAIR pair = generate_pair();
  for (int bits : {512, 768, 1024, 1536, 2048}) {
    SCOPED_TRACE(bits);
    pkey_ptr recipient = recipient_key(bits, 65537, false);
    g_draws = 0;
    os_random_set_source(counting_source);
    const TRANSFER t = transfer(public_der(recipient.get()), pair.envelope);
    os_random_set_source(nullptr);
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(g_draws, 1u);
    Bytes session_key;
    ASSERT_TRUE(pkey_decrypt(recipient.get(), t.session_key_block, &session_key, RSA_PKCS1_PADDING));
    EXPECT_EQ(session_key.size(), 16u);
  }
}

// An envelope of a bad length fails before any key is drawn or any output
// is written.
TEST_F(TransferTest, BadEnvelopeLengthsWriteNothing) {
  pkey_ptr recipient = recipient_key(1024, 65537, false);
  const Bytes pub = public_der(recipient.get());
  for (std::size_t len : {0u, 15u, 17u, 4112u}) {
    SCOPED_TRACE(len);
    g_draws = 0;
    os_random_set_source(counting_source);
    fake_clear_log();
    const TRANSFER t = transfer(pub, Bytes(len, 0x10));
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.session_key_block, Bytes(256, 0xAA));
    EXPECT_EQ(t.wrapped_key, Bytes(len + 16, 0xAA));
    EXPECT_EQ(g_draws, 0u);
    EXPECT_EQ(fake_calls_of(FAKE_SSF33_ENCRYPT), 0u);
  }
}

// The key is enciphered before the recipient's key is decoded: a bad
// recipient key leaves the session key block untouched but the wrapped key
// written.
TEST_F(TransferTest, BadRecipientKeyIsFoundAfterTheKeyIsWrapped) {
  const GENERATED_PAIR pair = generate_pair();
  Bytes bad_keys[] = {
      Bytes{0x30, 0x00},
      Bytes{0x04, 0x03, 0x02, 0x01, 0x05},
      pair.public_der.size() > 10 ? Bytes(pair.public_der.begin(), pair.public_der.end() - 1) : Bytes{},
  };
  for (const Bytes &bad : bad_keys) {
    const TRANSFER t = transfer(bad, pair.envelope);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.session_key_block, Bytes(256, 0xAA));
    EXPECT_EQ(t.wrapped_key.size(), pair.envelope.size());
  }
}

// Keys that cannot be RSA keys are refused by the RSA layer.
TEST_F(TransferTest, RecipientKeysThatCannotBeRsaKeysAreRefused) {
  const GENERATED_PAIR pair = generate_pair();
  // SEQUENCE { INTEGER n (64 bytes), INTEGER e }
  auto key = [](std::uint8_t last_modulus_byte, std::uint8_t e) {
    Bytes der = {0x30, 0x46, 0x02, 0x41, 0x00};
    der.insert(der.end(), 63, 0xFF);
    der.push_back(last_modulus_byte);
    der.insert(der.end(), {0x02, 0x01, e});
    return der;
  };
  EXPECT_EQ(transfer(key(0xFF, 3), pair.envelope).status, 0);  // the same shape, usable
  for (const Bytes &bad : {key(0xFF, 1), key(0xFF, 2), key(0xFE, 3)}) {
    const TRANSFER t = transfer(bad, pair.envelope);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.session_key_block, Bytes(256, 0xAA));
  }
}

TEST_F(TransferTest, AFailingRandomSourceStopsTheTransfer) {
  pkey_ptr recipient = recipient_key(1024, 65537, false);
  const GENERATED_PAIR pair = generate_pair();
  os_random_set_source(failing_source);
  fake_clear_log();
  const TRANSFER t = transfer(public_der(recipient.get()), pair.envelope);
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(fake_calls_of(FAKE_SSF33_ENCRYPT), 0u);
  EXPECT_EQ(t.session_key_block, Bytes(256, 0xAA));
}

TEST_F(TransferTest, DeviceFailuresGiveOne) {
  pkey_ptr recipient = recipient_key(1024, 65537, false);
  const Bytes pub = public_der(recipient.get());
  const GENERATED_PAIR pair = generate_pair();
  for (fake_function f : {FAKE_DEC_MASTER, FAKE_SSF33_ENCRYPT}) {
    SCOPED_TRACE(f);
    fake_fail_call(f, 1);
    EXPECT_EQ(transfer(pub, pair.envelope).status, 1);
    fake_misreport_length(f, 1, -1);
    EXPECT_EQ(transfer(pub, pair.envelope).status, 1);
    EXPECT_EQ(transfer(pub, pair.envelope).status, 0);
  }
  ASSERT_EQ(QMCSP_End(&g_device_session), 0);
  EXPECT_EQ(transfer(pub, pair.envelope).status, 1);
}

TEST_F(TransferTest, EveryAllocationFailureGivesOne) {
  pkey_ptr recipient = recipient_key(1024, 65537, false);
  const Bytes pub = public_der(recipient.get());
  const GENERATED_PAIR pair = generate_pair();
  for (std::uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    heap_fail_nth(nth);
    const TRANSFER t = transfer(pub, pair.envelope);
    const std::uint32_t attempted = heap_alloc_count();
    heap_fail_nth(0);
    if (attempted < nth) {
      EXPECT_EQ(t.status, 0);
      break;
    }
    EXPECT_EQ(t.status, 1);
  }
}

}  // namespace

namespace {

// A length that no envelope, or no recipient key, can have is refused
// before anything is allocated, written, drawn or sent to the device,
// however large it claims the buffer to be (the buffers behind the lengths
// are short).
TEST_F(TransferTest, ImpossibleLengthsAreRefusedBeforeAnyAllocation) {
  pkey_ptr recipient = recipient_key(1024, 65537, false);
  const Bytes pub = public_der(recipient.get());
  const Bytes envelope(624, 0x10);
  const auto key_len = static_cast<std::uint32_t>(pub.size());
  struct CASE {
    const char *name;
    std::uint32_t key_len, envelope_len;
  };
  const CASE cases[] = {
      {"empty envelope", key_len, 0},
      {"envelope of 15 bytes", key_len, 15},
      {"envelope of 17 bytes", key_len, 17},
      {"envelope of 4112 bytes", key_len, 4112},
      {"envelope of 0x10000010 bytes", key_len, 0x10000010u},
      {"envelope of 0x40000010 bytes", key_len, 0x40000010u},
      {"envelope of 0xFFFFFFF0 bytes", key_len, 0xFFFFFFF0u},
      // Over the limit for recipient keys, which no valid key reaches.
      {"recipient key of 16385 bytes", ORMVALE_RECIPIENT_KEY_DER_MAX + 1, 624},
      {"recipient key of 0xFFFFFFF0 bytes", 0xFFFFFFF0u, 624},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    g_draws = 0;
    os_random_set_source(counting_source);
    fake_clear_log();
    heap_fail_nth(0);
    Bytes block(256, 0xAA), wrapped(640, 0xAA);
    std::uint32_t block_len = 0xDEADBEEF, wrapped_len = 0xDEADBEEF;
    EXPECT_EQ(C_Ormvale(0, pub.data(), c.key_len, envelope.data(), c.envelope_len, block.data(), &block_len,
                        wrapped.data(), &wrapped_len),
              1);
    EXPECT_EQ(heap_alloc_count(), 0u);
    EXPECT_EQ(fake_call_count(), 0u);
    EXPECT_EQ(g_draws, 0u);
    EXPECT_EQ(block, Bytes(256, 0xAA));
    EXPECT_EQ(wrapped, Bytes(640, 0xAA));
    EXPECT_EQ(block_len, 0xDEADBEEFu);
    EXPECT_EQ(wrapped_len, 0xDEADBEEFu);
  }
}

// SEQUENCE { INTEGER with exactly these content bytes, INTEGER e } in DER.
Bytes public_key_der(const Bytes &modulus_content, std::uint8_t e) {
  auto with_header = [](std::uint8_t tag, const Bytes &content) {
    Bytes out = {tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
      out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
      out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  Bytes body = with_header(0x02, modulus_content);
  const Bytes exponent = with_header(0x02, Bytes{e});
  body.insert(body.end(), exponent.begin(), exponent.end());
  return with_header(0x30, body);
}

// n bytes: `top`, then 0xFF, odd (so the RSA layer takes it as a modulus).
Bytes modulus_bytes(std::size_t n, std::uint8_t top) {
  Bytes m(n, 0xFF);
  m[0] = top;
  return m;
}

Bytes with_sign_octet(Bytes m) {
  m.insert(m.begin(), 0x00);
  return m;
}

// Recipient keys that no one can trust with a private key: a modulus below
// 512 bits can be factored, and a negative one is no RSA modulus.  The
// session key block is never written for them; the key was already wrapped
// (under a session key that no one receives).
TEST_F(TransferTest, WeakOrNegativeRecipientModuliAreRefused) {
  const GENERATED_PAIR pair = generate_pair();
  struct CASE {
    const char *name;
    Bytes der;
    std::int32_t status;
  };
  const CASE cases[] = {
      {"216 bits", public_key_der(with_sign_octet(modulus_bytes(27, 0xFF)), 3), 1},
      {"511 bits", public_key_der(modulus_bytes(64, 0x7F), 3), 1},
      {"503 bits in 63 content bytes", public_key_der(modulus_bytes(63, 0x7F), 3), 1},
      {"504 bits in 64 content bytes", public_key_der(with_sign_octet(modulus_bytes(63, 0xFF)), 3), 1},
      {"negative, 64 content bytes", public_key_der(modulus_bytes(64, 0xC0), 3), 1},
      {"negative, 128 content bytes", public_key_der(modulus_bytes(128, 0xFF), 65), 1},
      {"zero", public_key_der(Bytes{0x00}, 3), 1},
      {"512 bits", public_key_der(with_sign_octet(modulus_bytes(64, 0xFF)), 3), 0},
      {"512 bits from 0x80", public_key_der(with_sign_octet(modulus_bytes(64, 0x80)), 3), 0},
      {"1024 bits", public_key_der(with_sign_octet(modulus_bytes(128, 0xC0)), 65), 0},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    const TRANSFER t = transfer(c.der, pair.envelope);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.wrapped_key.size(), pair.envelope.size());
    if (c.status != 0) {
      EXPECT_EQ(t.session_key_block, Bytes(256, 0xAA));
    }
  }
}

}  // namespace
