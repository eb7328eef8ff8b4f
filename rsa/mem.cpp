// SPDX-License-Identifier: Apache-2.0
#include "common/wipe.h"
#include "rsa/mp.h"

// The byte routines of the RSA layer (rsa/mp.h).  With a value of 0,
// mem_fill is the layer's wipe: it goes through secure_wipe, which the
// optimiser cannot drop even when the buffer is dead afterwards.
void mem_fill(void *dst, std::uint8_t value, std::uint32_t len) noexcept {
  if (len == 0) return;
  if (value == 0) {
    secure_wipe(dst, len);
    return;
  }
  std::uint8_t *d = static_cast<std::uint8_t *>(dst);
  for (std::uint32_t i = 0; i < len; ++i) d[i] = value;
}

void mem_copy(void *dst, const void *src, std::uint32_t len) noexcept {
  std::uint8_t *d = static_cast<std::uint8_t *>(dst);
  const std::uint8_t *s = static_cast<const std::uint8_t *>(src);
  for (std::uint32_t i = 0; i < len; ++i) d[i] = s[i];
}
