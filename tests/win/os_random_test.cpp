// SPDX-License-Identifier: Apache-2.0
// The operating system's random source on Windows: BCryptGenRandom with the
// system-preferred generator (no algorithm handle to open or close).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "random/os_random.h"

namespace {

bool all_zero(const std::vector<std::uint8_t> &b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

std::int32_t failing_source(std::uint8_t *, std::uint32_t) { return 1; }

}  // namespace

TEST(WindowsOsRandom, FillsBuffersOfEverySizeWithFreshBytes) {
  // 1 byte up to well past one internal block of the system generator.
  for (std::uint32_t len : {1u, 16u, 33u, 4096u, 1u << 20}) {
    std::vector<std::uint8_t> a(len, 0), b(len, 0);
    ASSERT_EQ(os_random_bytes(a.data(), len), RANDOM_OK) << len;
    ASSERT_EQ(os_random_bytes(b.data(), len), RANDOM_OK) << len;
    if (len >= 16) {
      EXPECT_FALSE(all_zero(a)) << len;
      EXPECT_NE(a, b) << len;
    }
  }
}

TEST(WindowsOsRandom, EmptyRequestSucceedsAndNullBufferFails) {
  EXPECT_EQ(os_random_bytes(nullptr, 0), RANDOM_OK);
  EXPECT_EQ(os_random_bytes(nullptr, 16), RANDOM_ERR_SOURCE);
}

TEST(WindowsOsRandom, SeamReplacesAndRestoresTheSystemSource) {
  std::uint8_t buf[32] = {};
  os_random_set_source(failing_source);
  EXPECT_EQ(os_random_bytes(buf, sizeof buf), RANDOM_ERR_SOURCE);
  os_random_set_source(nullptr);
  EXPECT_EQ(os_random_bytes(buf, sizeof buf), RANDOM_OK);
}
