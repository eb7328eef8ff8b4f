// SPDX-License-Identifier: Apache-2.0
// Shared set-up of the key-flow tests: a fresh fake device with an open
// session, and OpenSSL recipient keys in both prime orders.
#ifndef ORMVALE_TESTS_FLOWS_SUPPORT_H
#define ORMVALE_TESTS_FLOWS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/heap.h"
#include "device/device_handle.h"
#include "ormvale.h"
#include "support/openssl_keys.h"
#include "tests/fake/qmcsp_fake.h"
#include "random/os_random.h"

using Bytes = std::vector<std::uint8_t>;

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_fail_nth(0);
    os_random_set_source(nullptr);
    fake_reset();
    ASSERT_EQ(QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN), 0);
    fake_clear_log();
  }
  void TearDown() override {
    heap_fail_nth(0);
    os_random_set_source(nullptr);
  }
};

// A recipient key pair from OpenSSL; `swapped` gives the same key with
// prime1 < prime2 (the CRT values recomputed for that order).
inline pkey_ptr recipient_key(int bits, unsigned long e, bool swapped) {
  return private_pkey(test_key(bits, e), !swapped);
}

// A generated key pair: the public key DER and the envelope of its private
// key, as C_GenKeyPair gives them.
struct GENERATED_PAIR {
  Bytes public_der;
  Bytes envelope;
};

inline GENERATED_PAIR generate_pair() {
  GENERATED_PAIR g{Bytes(140), Bytes(624)};
  std::uint32_t pub_len = 0, env_len = 0;
  EXPECT_EQ(C_GenKeyPair(0, 0, 1024, g.public_der.data(), &pub_len, g.envelope.data(), &env_len), 0);
  g.public_der.resize(pub_len);
  g.envelope.resize(env_len);
  return g;
}

// The plaintext of a master-key envelope.
inline Bytes open_envelope(const Bytes &envelope) {
  Bytes plain(4096);
  std::uint32_t len = 0;
  EXPECT_EQ(C_DecMsgAppMasterKeyCur(plain.data(), &len, envelope.data(), static_cast<std::uint32_t>(envelope.size())),
            0);
  plain.resize(len);
  return plain;
}

#endif
