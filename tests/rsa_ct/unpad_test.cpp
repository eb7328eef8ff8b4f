// SPDX-License-Identifier: Apache-2.0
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

void expect_same(const std::vector<std::uint8_t> &b, const char *what) {
  std::uint32_t want_off = 0, want_len = 0, off = 99, len = 99;
  const std::int32_t want = reference(b, &want_off, &want_len);
  const std::int32_t got = pkcs1_type2_check_ct(b.data(), static_cast<std::uint32_t>(b.size()), &off, &len);
  EXPECT_EQ(got, want) << what << ", k " << b.size();
  if (want == 0) {
    EXPECT_EQ(off, want_off) << what;
    EXPECT_EQ(len, want_len) << what;
  } else {
    EXPECT_EQ(off, 0u) << what;
    EXPECT_EQ(len, 0u) << what;
  }
}

// `count` bytes from `at` become `value`; a negative `at` counts from the
// end (-1 is the last byte).
struct EDIT {
  int at;
  std::uint8_t value;
  std::uint32_t count = 1;
};

// Each case is applied to a block of each size k: 0x00 0x02, then 0x11
// filler bytes (no zero), then the edits.  `want` is the verdict that both
// the reference and the check must give.
struct CASE {
  const char *why;
  std::vector<std::uint32_t> k;
  std::vector<EDIT> edits;
  std::int32_t want;
};

const std::vector<std::uint32_t> EVERY_SIZE = {11, 12, 64, 96, 128, 256};
const std::vector<std::uint32_t> LARGE = {64, 96, 128, 256};

const CASE CRAFTED[] = {
    {"k = 10 can hold no valid block", {10}, {{9, 0x00}}, 1025},
    {"separator at 9: 7 filler bytes", EVERY_SIZE, {{9, 0x00}}, 1025},
    {"separator at 10: 8 filler bytes, a message of k - 11 bytes", EVERY_SIZE, {{10, 0x00}}, 0},
    {"separator at k - 2: a one-byte message", {12, 64, 96, 128, 256}, {{-2, 0x00}}, 0},
    {"separator at k - 2 of the shortest block is at 9", {11}, {{-2, 0x00}}, 1025},
    {"zero only at k - 1: the empty message", EVERY_SIZE, {{-1, 0x00}}, 0},
    {"no zero after the header", EVERY_SIZE, {}, 1025},
    {"ordinary block", LARGE, {{20, 0x00}}, 0},
    {"a zero in the message as well", LARGE, {{20, 0x00}, {-1, 0x00}}, 0},
    {"a zero message byte right after the separator at 10", {12}, {{10, 0x00}, {-1, 0x00}}, 0},
    {"a zero at 9 and at 10: the first one is the separator", {11}, {{-2, 0x00}, {-1, 0x00}}, 1025},
    {"two zeros: the first one is the separator", LARGE, {{12, 0x00}, {40, 0x00}}, 0},
    {"zero filler: the first zero at 2", {128}, {{2, 0x00, 126}}, 1025},
    {"byte 0 is 0x01", EVERY_SIZE, {{10, 0x00}, {0, 0x01}}, 1025},
    {"byte 0 is 0x80", EVERY_SIZE, {{10, 0x00}, {0, 0x80}}, 1025},
    {"byte 1 is 0x01 (a signature block)", EVERY_SIZE, {{10, 0x00}, {1, 0x01}}, 1025},
    {"byte 1 is 0x00", EVERY_SIZE, {{10, 0x00}, {1, 0x00}}, 1025},
    {"byte 1 is 0x03", EVERY_SIZE, {{10, 0x00}, {1, 0x03}}, 1025},
    {"byte 1 is 0x82", EVERY_SIZE, {{10, 0x00}, {1, 0x82}}, 1025},
};

std::vector<std::uint8_t> crafted_block(std::uint32_t k, const std::vector<EDIT> &edits) {
  std::vector<std::uint8_t> b(k, 0x11);
  b[0] = 0x00;
  b[1] = 0x02;
  for (const EDIT &e : edits) {
    const std::size_t at = e.at < 0 ? k - static_cast<std::size_t>(-e.at) : static_cast<std::size_t>(e.at);
    for (std::uint32_t i = 0; i < e.count; ++i) b.at(at + i) = e.value;
  }
  return b;
}

TEST(Type2CheckCt, CraftedBlocks) {
  for (const CASE &c : CRAFTED) {
    for (std::uint32_t k : c.k) {
      const std::vector<std::uint8_t> b = crafted_block(k, c.edits);
      std::uint32_t off = 99, len = 99;
      EXPECT_EQ(pkcs1_type2_check_ct(b.data(), k, &off, &len), c.want) << c.why << ", k " << k;
      std::uint32_t ref_off = 0, ref_len = 0;
      EXPECT_EQ(reference(b, &ref_off, &ref_len), c.want) << "reference: " << c.why << ", k " << k;
      expect_same(b, c.why);
    }
  }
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
