// SPDX-License-Identifier: Apache-2.0
// Shared set-up of the key-flow tests: a fresh fake device with an open
// session, and OpenSSL recipient keys in both prime orders.
#ifndef ORMVALE_TESTS_FLOWS_SUPPORT_H
#define ORMVALE_TESTS_FLOWS_SUPPORT_H

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <vector>

#include "common/heap.h"
#include "device/device_handle.h"
#include "openssl_rsa_keys.h"
#include "ormvale.h"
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
inline RsaPtr recipient_key(int bits, unsigned long e, bool swapped) {
  const RSA *key = openssl_rsa_key(bits, e);
  if (key == nullptr) return nullptr;
  RsaPtr copy(RSAPrivateKey_dup(key));
  const BIGNUM *p, *q, *dp, *dq, *qinv;
  RSA_get0_factors(copy.get(), &p, &q);
  RSA_get0_crt_params(copy.get(), &dp, &dq, &qinv);
  // Order the primes as asked: OpenSSL usually puts the larger first.
  if ((BN_cmp(p, q) < 0) != swapped) {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *np = BN_dup(q), *nq = BN_dup(p), *ndp = BN_dup(dq), *ndq = BN_dup(dp);
    BIGNUM *nqinv = BN_mod_inverse(nullptr, nq, np, ctx);
    RSA_set0_factors(copy.get(), np, nq);
    RSA_set0_crt_params(copy.get(), ndp, ndq, nqinv);
    BN_CTX_free(ctx);
  }
  return copy;
}

// A generated key pair: the public key DER and the envelope of its private
// key, as C_GenKeyPair gives them.
struct GeneratedPair {
  Bytes public_der;
  Bytes envelope;
};

inline GeneratedPair generate_pair() {
  GeneratedPair g{Bytes(140), Bytes(624)};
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
