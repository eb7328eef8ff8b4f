// Shared set-up of the key-flow tests: a fresh fake device with an open
// session, and OpenSSL recipient keys in both prime orders.
#ifndef ORMVALE_TESTS_FLOWS_SUPPORT_H
#define ORMVALE_TESTS_FLOWS_SUPPORT_H

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "common/heap.h"
#include "device/device_handle.h"
#include "ormvale.h"
#include "qmcsp/fake/qmcsp_fake.h"
#include "random/os_random.h"

using Bytes = std::vector<std::uint8_t>;

struct RsaDeleter {
  void operator()(RSA *r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaDeleter>;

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
  static std::map<std::pair<int, unsigned long>, RsaPtr> cache;
  auto &slot = cache[{bits, e}];
  if (!slot) {
    RsaPtr rsa(RSA_new());
    BIGNUM *exp = BN_new();
    BN_set_word(exp, e);
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), bits, exp, nullptr), 1);
    BN_free(exp);
    slot = std::move(rsa);
  }
  RsaPtr copy(RSAPrivateKey_dup(slot.get()));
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

inline Bytes public_der(RSA *rsa) {
  unsigned char *out = nullptr;
  int n = i2d_RSAPublicKey(rsa, &out);
  Bytes v(out, out + n);
  OPENSSL_free(out);
  return v;
}

inline Bytes private_der(RSA *rsa) {
  unsigned char *out = nullptr;
  int n = i2d_RSAPrivateKey(rsa, &out);
  Bytes v(out, out + n);
  OPENSSL_clear_free(out, static_cast<size_t>(n));
  return v;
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
  EXPECT_EQ(C_DecMsgAppMasterKeyCur(plain.data(), &len, envelope.data(),
                                    static_cast<std::uint32_t>(envelope.size())),
            0);
  plain.resize(len);
  return plain;
}

#endif
