// SPDX-License-Identifier: Apache-2.0
// Copies of the key records.
#include <gtest/gtest.h>

#include <cstring>

#include "asn1/rsa_keys.h"

namespace {

// Fills every byte of a record with a pattern that differs from byte to
// byte (the record size is not a multiple of 251), so that a missed or
// shifted byte shows.
template <typename Record>
void fill_pattern(Record *r) {
  auto *p = reinterpret_cast<unsigned char *>(r);
  for (std::size_t i = 0; i < sizeof(Record); ++i) p[i] = static_cast<unsigned char>(i % 251 + 1);
}

}  // namespace

TEST(RsaKeys, CopyPublicKeyCopiesEveryByte) {
  RSA_PUBLIC_KEY src, dst;
  fill_pattern(&src);
  std::memset(&dst, 0, sizeof dst);
  EXPECT_EQ(copy_public_key(&src, &dst), DER_OK);
  EXPECT_EQ(std::memcmp(&src, &dst, sizeof src), 0);
}

TEST(RsaKeys, CopyPrivateKeyCopiesEveryByte) {
  RSA_PRIVATE_KEY src, dst;
  fill_pattern(&src);
  std::memset(&dst, 0, sizeof dst);
  EXPECT_EQ(copy_private_key(&src, &dst), DER_OK);
  EXPECT_EQ(std::memcmp(&src, &dst, sizeof src), 0);
}

TEST(RsaKeys, PrivateRecordStartsWithThePublicOne) {
  RSA_PRIVATE_KEY priv;
  fill_pattern(&priv);
  RSA_PUBLIC_KEY pub;
  std::memcpy(&pub, &priv, sizeof pub);
  EXPECT_EQ(pub.bits, priv.bits);
  EXPECT_EQ(std::memcmp(pub.modulus, priv.modulus, sizeof pub.modulus), 0);
  EXPECT_EQ(std::memcmp(pub.publicExponent, priv.publicExponent, sizeof pub.publicExponent), 0);
}
