// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "random/os_random.h"
#include "status_print.h"

namespace {

int g_source_calls = 0;
std::int32_t constant_source(std::uint8_t *out, std::uint32_t len) {
  ++g_source_calls;
  std::memset(out, 0x42, len);
  return 0;
}
std::int32_t failing_source(std::uint8_t *, std::uint32_t) {
  ++g_source_calls;
  return 1;
}

bool all_equal(const std::vector<std::uint8_t> &v, std::uint8_t b) {
  for (std::uint8_t x : v) {
    if (x != b) return false;
  }
  return true;
}

TEST(OsRandom, FillsFromTheSystem) {
  std::vector<std::uint8_t> a(64, 0), b(64, 0);
  ASSERT_EQ(os_random_bytes(a.data(), 64), RANDOM_OK);
  ASSERT_EQ(os_random_bytes(b.data(), 64), RANDOM_OK);
  EXPECT_NE(a, b);
  EXPECT_FALSE(all_equal(a, 0));

  // Larger than one getrandom call may hand out at once.
  std::vector<std::uint8_t> big(1 << 20, 0);
  ASSERT_EQ(os_random_bytes(big.data(), static_cast<std::uint32_t>(big.size())), RANDOM_OK);
  EXPECT_FALSE(all_equal(std::vector<std::uint8_t>(big.end() - 64, big.end()), 0)) << "tail left unfilled";
}

TEST(OsRandom, EmptyRequestsAndMissingBuffers) {
  EXPECT_EQ(os_random_bytes(nullptr, 0), RANDOM_OK);
  EXPECT_EQ(os_random_bytes(nullptr, 16), RANDOM_ERR_SOURCE);
}

TEST(OsRandom, SeamReplacesTheSourceAndPassesItsFailureOn) {
  std::vector<std::uint8_t> out(32, 0);
  g_source_calls = 0;
  os_random_set_source(constant_source);
  ASSERT_EQ(os_random_bytes(out.data(), 32), RANDOM_OK);
  EXPECT_TRUE(all_equal(out, 0x42));
  EXPECT_EQ(os_random_bytes(out.data(), 0), RANDOM_OK);
  EXPECT_EQ(g_source_calls, 1) << "an empty request does not reach the source";

  os_random_set_source(failing_source);
  EXPECT_EQ(os_random_bytes(out.data(), 32), RANDOM_ERR_SOURCE);

  os_random_set_source(nullptr);
  ASSERT_EQ(os_random_bytes(out.data(), 32), RANDOM_OK);
  EXPECT_FALSE(all_equal(out, 0x42)) << "the system source is back";
}

// Bytes numbered by their place in the source's answers, so that every
// byte handed out tells where it came from.
std::uint8_t g_next_byte = 0;
std::int32_t numbering_source(std::uint8_t *out, std::uint32_t len) {
  ++g_source_calls;
  for (std::uint32_t i = 0; i < len; ++i) out[i] = g_next_byte++;
  return 0;
}

std::vector<std::uint8_t> numbered(std::uint8_t first, std::uint32_t len) {
  std::vector<std::uint8_t> v(len);
  for (std::uint32_t i = 0; i < len; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// The bytes drawn ahead are handed out in order, each once; a take that
// wants more than is left, or one without a draw, asks the source itself;
// the end wipes the whole record.
TEST(OsRandom, DrawAheadHandsOutEachByteOnceThenAsksTheSource) {
  os_random_set_source(numbering_source);
  g_source_calls = 0;
  g_next_byte = 0;
  OS_RANDOM_DRAW draw;
  ASSERT_EQ(os_random_draw_start(&draw, 40), RANDOM_OK);
  EXPECT_EQ(g_source_calls, 1);
  std::vector<std::uint8_t> a(32), b(8), c(8), d(4);
  ASSERT_EQ(os_random_take(&draw, a.data(), 32), RANDOM_OK);
  ASSERT_EQ(os_random_take(&draw, b.data(), 0), RANDOM_OK);
  ASSERT_EQ(os_random_take(&draw, b.data(), 8), RANDOM_OK);
  EXPECT_EQ(g_source_calls, 1);
  EXPECT_EQ(a, numbered(0, 32));
  EXPECT_EQ(b, numbered(32, 8));
  ASSERT_EQ(os_random_take(&draw, c.data(), 8), RANDOM_OK);  // nothing left
  EXPECT_EQ(g_source_calls, 2);
  EXPECT_EQ(c, numbered(40, 8));
  ASSERT_EQ(os_random_take(nullptr, d.data(), 4), RANDOM_OK);
  EXPECT_EQ(g_source_calls, 3);
  EXPECT_EQ(d, numbered(48, 4));
  os_random_draw_end(&draw);
  const auto *raw = reinterpret_cast<const std::uint8_t *>(&draw);
  EXPECT_TRUE(all_equal(std::vector<std::uint8_t>(raw, raw + sizeof draw), 0));

  // More than the record holds is drawn up to its size; the rest of a take
  // beyond it comes from a request of its own.
  ASSERT_EQ(os_random_draw_start(&draw, OS_RANDOM_DRAW_MAX + 100), RANDOM_OK);
  std::vector<std::uint8_t> all(OS_RANDOM_DRAW_MAX + 1);
  const int before = g_source_calls;
  ASSERT_EQ(os_random_take(&draw, all.data(), OS_RANDOM_DRAW_MAX), RANDOM_OK);
  EXPECT_EQ(g_source_calls, before);
  ASSERT_EQ(os_random_take(&draw, all.data(), 1), RANDOM_OK);
  EXPECT_EQ(g_source_calls, before + 1);
  os_random_draw_end(&draw);

  // A failing source: the start fails, and so does a take that needs it.
  os_random_set_source(failing_source);
  EXPECT_EQ(os_random_draw_start(&draw, 16), RANDOM_ERR_SOURCE);
  EXPECT_EQ(os_random_take(&draw, d.data(), 4), RANDOM_ERR_SOURCE);
  os_random_draw_end(&draw);
  os_random_set_source(nullptr);
}

}  // namespace
