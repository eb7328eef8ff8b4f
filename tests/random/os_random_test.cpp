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

}  // namespace
