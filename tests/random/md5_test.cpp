// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>

#include "oracle.h"
#include "random/md5.h"

namespace {

// Tests MD5 against the digests of RFC 1321 and against OpenSSL, both in one call through md5 and
// in pieces through md5_init, md5_update and md5_final. However the input is cut, the digest must
// be the same, and md5_final must leave the context all zero. The longer inputs come from
// test_bytes, which gives the same bytes on every run, so a failing length can be reproduced.
Block digest_of(const std::uint8_t *in, std::size_t len) {
  Block d{};
  md5(in, len, d.data());
  return d;
}

TEST(Md5, Rfc1321TestSuite) {
  // RFC 1321, appendix A.5.
  struct CASE {
    const char *input;
    const char *digest;
  };
  const CASE cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const CASE &c : cases) {
    const auto *in = reinterpret_cast<const std::uint8_t *>(c.input);
    EXPECT_EQ(hex(digest_of(in, std::strlen(c.input))), c.digest) << '"' << c.input << '"';
  }
  // No bytes with a null pointer must give the same digest as the empty string.
  EXPECT_EQ(hex(digest_of(nullptr, 0)), "d41d8cd98f00b204e9800998ecf8427e");
}

// Every length from 0 to 1000 bytes crosses each padding case: a tail of
// up to 55 bytes (one final block), 56 to 63 (two), and whole blocks.
TEST(Md5, MatchesOpenSslOnEveryLengthFedWholeAndByteByByte) {
  const auto data = test_bytes(1000);
  for (std::size_t len = 0; len <= data.size(); ++len) {
    const Block want = openssl_md5(data.data(), len);
    ASSERT_EQ(digest_of(data.data(), len), want) << "length " << len;

    MD5_CONTEXT ctx;
    md5_init(&ctx);
    for (std::size_t i = 0; i < len; ++i) md5_update(&ctx, data.data() + i, 1);
    Block d{};
    md5_final(&ctx, d.data());
    ASSERT_EQ(d, want) << "byte by byte, length " << len;
  }
}

TEST(Md5, SplitAtEveryOffsetMatchesOpenSsl) {
  const auto data = test_bytes(1000, 7);
  // The lengths sit around the padding limits: 55 + 1 + 8 = 64 bytes still fit one block, 56 need
  // a second; 119 and 120 are the same pair one block further on.
  for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u, 1000u}) {
    const Block want = openssl_md5(data.data(), len);
    for (std::size_t cut = 0; cut <= len; ++cut) {
      MD5_CONTEXT ctx;
      md5_init(&ctx);
      md5_update(&ctx, data.data(), cut);
      // An empty update between the two parts must change nothing, also at a cut of 64, where the
      // first part is exactly one block.
      md5_update(&ctx, data.data() + cut, 0);
      md5_update(&ctx, data.data() + cut, len - cut);
      Block d{};
      md5_final(&ctx, d.data());
      ASSERT_EQ(d, want) << "length " << len << " cut at " << cut;
    }
  }
}

TEST(Md5, FinalWipesTheWholeContext) {
  const auto data = test_bytes(100);  // leaves a 36-byte tail in the buffer
  MD5_CONTEXT ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.data(), data.size());
  Block d{};
  md5_final(&ctx, d.data());
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(&ctx);
  for (std::size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << "context byte " << i;
  // The wipe must not cost the result: the digest has to be written out before the state it is
  // read from is cleared.
  EXPECT_EQ(d, openssl_md5(data.data(), data.size()));
}

}  // namespace
