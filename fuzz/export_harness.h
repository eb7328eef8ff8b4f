// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets that go through the exports share: a property
// check that stops the run, the fake device's session (opened once per
// process with the values the fake expects), and the shape of their
// inputs.
#ifndef ORMVALE_FUZZ_EXPORT_HARNESS_H
#define ORMVALE_FUZZ_EXPORT_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/device_handle.h"
#include "tests/fake/qmcsp_fake.h"

// A failed property is a crash, which libFuzzer reports with its input.
inline void require(bool ok) {
  if (!ok) std::abort();
}

inline bool open_fake_session() {
  fake_reset();
  return QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN) == 0;
}

// What an export that opens padded bytes must answer, given what the fake
// deciphers them to (at least one block): status 0 and the bytes less as
// many as the last one says when that is at most 16, else failure.
inline void require_unpadded(std::int32_t rc, std::int32_t failure, const std::vector<std::uint8_t> &deciphered,
                             const std::vector<std::uint8_t> &out, std::uint32_t out_len) {
  const std::uint8_t fill = deciphered.back();
  if (fill > 16) {
    require(rc == failure);
    return;
  }
  require(rc == 0);
  require(out_len == deciphered.size() - fill);
  require(out_len == 0 || std::memcmp(out.data(), deciphered.data(), out_len) == 0);
}

// An input is a flags byte and then the bytes of the case.  With
// STRETCH set, two big-endian bytes follow the flags and give the case's
// length (below max_len); the remaining bytes are repeated up to it.  So
// short inputs reach the lengths where the limits lie (4095, 4096 and 4112
// bytes), which libFuzzer's mutations, growing inputs a few bytes at a
// time, hardly ever do.
constexpr std::uint8_t STRETCH = 0x80;

struct CASE {
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> bytes;
};

[[nodiscard]] inline bool read_case(const std::uint8_t *data, std::size_t size, std::size_t max_len, CASE &c) {
  if (size == 0) return false;
  c.flags = data[0];
  if ((c.flags & STRETCH) == 0) {
    c.bytes.assign(data + 1, data + size);
    return true;
  }
  if (size < 4) return false;  // at least one byte to repeat
  const std::size_t len = (std::size_t{data[1]} << 8 | data[2]) % max_len;
  const std::uint8_t *rest = data + 3;
  const std::size_t rest_len = size - 3;
  c.bytes.resize(len);
  for (std::size_t i = 0; i < len; ++i) c.bytes[i] = rest[i % rest_len];
  return true;
}

#endif
