// SPDX-License-Identifier: Apache-2.0
// Round trips with OpenSSL's PKCS#1 v1.5 encryption in both directions, for
// every modulus size the records carry, with either order of the primes
// and public exponents 3 and 65537.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "rsa/pkcs1.h"
#include "status_print.h"
#include "support/openssl_keys.h"

namespace {
using Bytes = std::vector<std::uint8_t>;
class RoundTrip : public ::testing::TestWithParam<std::tuple<int, unsigned long>> {};

TEST_P(RoundTrip, OursToOpenSslAndBack) {
  const auto [bits, e] = GetParam();
  const TEST_KEY &key = test_key(bits, e);
  const std::uint32_t k = key.k;
  ASSERT_EQ(k, static_cast<std::uint32_t>(bits / 8));
  const RSA_PUBLIC_KEY pub = public_record(key);
  const RSA_PRIVATE_KEY larger_first = private_record(key, true), smaller_first = private_record(key, false);

  for (std::uint32_t len : {0u, 1u, 16u, k - 11}) {
    SCOPED_TRACE("message of " + std::to_string(len) + " bytes");
    const Bytes msg = random_bytes(len);

    // Ours enciphers, OpenSSL deciphers; and so do we.
    std::uint8_t ct[256];
    std::uint32_t ct_len = 0;
    ASSERT_EQ(rsa_public_encrypt(ct, &ct_len, msg.data(), len, &pub), RSA_OK);
    ASSERT_EQ(ct_len, k);
    Bytes got;
    ASSERT_TRUE(openssl_decrypt(key, Bytes(ct, ct + ct_len), &got));
    EXPECT_EQ(got, msg);

    // OpenSSL enciphers (random filler), ours deciphers with either order.
    const Bytes theirs = openssl_encrypt(key, msg);
    for (const RSA_PRIVATE_KEY *priv : {&larger_first, &smaller_first}) {
      for (const Bytes *c : {&theirs, static_cast<const Bytes *>(nullptr)}) {
        const Bytes input = c != nullptr ? *c : Bytes(ct, ct + ct_len);
        std::uint8_t out[256];
        std::uint32_t out_len = 0;
        ASSERT_EQ(rsa_private_decrypt(out, &out_len, input.data(), static_cast<std::uint32_t>(input.size()), priv),
                  RSA_OK)
            << (priv == &larger_first ? "prime1 > prime2" : "prime1 < prime2");
        EXPECT_EQ(Bytes(out, out + out_len), msg);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RoundTrip, ::testing::Combine(::testing::Values(512, 768, 1024, 1536, 2048), ::testing::Values(3ul, 65537ul)),
    [](const auto &info) {
      return std::to_string(std::get<0>(info.param)) + "_e" + std::to_string(std::get<1>(info.param));
    });
}  // namespace
