// SPDX-License-Identifier: Apache-2.0
// Shared set-up of the device-layer tests: a fresh fake device with one
// open session in g_device_session, an empty call log and no heap failure.
#ifndef ORMVALE_TESTS_DEVICE_SUPPORT_H
#define ORMVALE_TESTS_DEVICE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/heap.h"
#include "device/device_handle.h"
#include "tests/fake/qmcsp_fake.h"

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_fail_nth(0);
    fake_reset();
    ASSERT_EQ(QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN), 0);
    fake_clear_log();
  }
  void TearDown() override { heap_fail_nth(0); }
};

// n bytes that differ from block to block and from byte to byte.
inline std::vector<std::uint8_t> pattern(std::uint32_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761U + 12345U;
  for (auto &b : v) {
    x = x * 1103515245U + 12345U;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// The padded form of a plaintext: fill = 16 - (n mod 16) bytes of value fill.
inline std::vector<std::uint8_t> padded(std::vector<std::uint8_t> v) {
  const auto fill = static_cast<std::uint8_t>(16 - v.size() % 16);
  v.insert(v.end(), fill, fill);
  return v;
}

#endif
