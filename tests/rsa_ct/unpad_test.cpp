// The constant-time type-2 check against a plain reference that follows the
// steps one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rsa/ct_unpad.h"

namespace {

// Bytes 0 and 1, then the first zero at offset 2 or later, then at least 8
// filler bytes; the message may be empty.
std::int32_t reference(const std::vector<std::uint8_t> &b, std::uint32_t *off, std::uint32_t *len) {
  const std::uint32_t k = static_cast<std::uint32_t>(b.size());
  if (k < 3 || b[0] != 0x00 || b[1] != 0x02) return 1025;
  std::uint32_t s = 2;
  while (s < k && b[s] != 0) ++s;
  if (s == k) return 1025;
  const std::uint32_t l = k - s - 1;
  if (l + 11 > k) return 1025;
  *off = s + 1;
  *len = l;
  return 0;
}

std::vector<std::uint8_t> block(std::uint32_t k, std::int64_t sep) {
  std::vector<std::uint8_t> b(k, 0x11);
  b[0] = 0x00;
  b[1] = 0x02;
  if (sep >= 0) b[static_cast<std::size_t>(sep)] = 0x00;
  return b;
}

void expect_same(const std::vector<std::uint8_t> &b, const char *what) {
  std::uint32_t wantOff = 0, wantLen = 0, off = 99, len = 99;
  const std::int32_t want = reference(b, &wantOff, &wantLen);
  const std::int32_t got =
      pkcs1_type2_check_ct(b.data(), static_cast<std::uint32_t>(b.size()), &off, &len);
  EXPECT_EQ(got, want) << what << ", k " << b.size();
  if (want == 0) {
    EXPECT_EQ(off, wantOff) << what;
    EXPECT_EQ(len, wantLen) << what;
  } else {
    EXPECT_EQ(off, 0u) << what;
    EXPECT_EQ(len, 0u) << what;
  }
}

TEST(Type2CheckCt, CraftedBlocks) {
  for (std::uint32_t k : {11u, 12u, 64u, 96u, 128u, 256u}) {
    // A block of k = 10 or less can hold no valid block.
    std::uint32_t off = 0, len = 0;
    EXPECT_EQ(pkcs1_type2_check_ct(block(10, 9).data(), 10, &off, &len), 1025);
    expect_same(block(k, 9), "separator at 9: 7 filler bytes");
    expect_same(block(k, 10), "separator at 10: k - 11 bytes");
    expect_same(block(k, k - 2), "separator at k - 2: one byte");
    expect_same(block(k, k - 1), "zero only at k - 1: empty message");
    {
      std::uint32_t off = 0, len = 99;
      const auto b = block(k, k - 1);
      EXPECT_EQ(pkcs1_type2_check_ct(b.data(), k, &off, &len), 0) << "empty message, k " << k;
      EXPECT_EQ(len, 0u);
    }
    expect_same(block(k, -1), "no zero");
    auto b = block(k, 20 < k - 1 ? 20 : k - 2);
    expect_same(b, "ordinary");
    b[k - 1] = 0;
    expect_same(b, "zero in the message as well");
    auto c = block(k, k > 13 ? 12 : k - 2);
    c[k > 40 ? 40 : k - 2] = 0;
    expect_same(c, "two zeros: the first one is the separator");
    for (auto [i, v] : {std::pair<int, std::uint8_t>{0, 0x01}, {0, 0x80}, {1, 0x01}, {1, 0x00},
                        {1, 0x03}, {1, 0x82}}) {
      auto d = block(k, 20 < k - 1 ? 20 : k - 2);
      d[static_cast<std::size_t>(i)] = v;
      expect_same(d, "bad header byte");
    }
  }
  auto zeros = std::vector<std::uint8_t>(128, 0);
  zeros[1] = 2;
  expect_same(zeros, "zero filler: separator at 2");
}

TEST(Type2CheckCt, RandomBlocksAgreeWithTheReference) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t k = 11 + rng() % 246;
    std::vector<std::uint8_t> b(k);
    for (auto &x : b) x = static_cast<std::uint8_t>(1 + rng() % 255);
    // Few zeros, anywhere; mostly a valid header.
    for (unsigned z = rng() % 3; z > 0; --z) b[rng() % k] = 0;
    if (rng() % 8 != 0) {
      b[0] = 0;
      b[1] = 2;
    }
    expect_same(b, "random");
  }
}

}  // namespace
