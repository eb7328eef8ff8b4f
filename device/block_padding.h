// SPDX-License-Identifier: Apache-2.0
// The padding that the master-key envelope and the session-key bulk cipher
// share (PKCS#7 padding for the device's 16-byte block, QMCSP_BLOCK_LEN;
// RFC 5652 Section 6.3): a plaintext of len bytes gains
// fill = 16 - (len mod 16) bytes of value fill (1 to 16), so one whose
// length is a multiple of 16 gains a whole block of 0x10.  Taking it off
// reads only the last deciphered byte: any value up to 16 is taken off, 0
// included (nothing taken off), and a value above 16 is refused.
#ifndef ORMVALE_DEVICE_BLOCK_PADDING_H
#define ORMVALE_DEVICE_BLOCK_PADDING_H

#include <cstdint>
#include <cstring>

#include "qmcsp.h"

// The number of padding bytes for a plaintext of len bytes: 1 to 16.
constexpr std::uint32_t pad_fill(std::uint32_t len) noexcept { return QMCSP_BLOCK_LEN - len % QMCSP_BLOCK_LEN; }

// Copies the len bytes at in to out and appends their padding; out must
// hold len + pad_fill(len) bytes.  The caller makes sure that sum fits.
inline void pad_copy(std::uint8_t *out, const std::uint8_t *in, std::uint32_t len) noexcept {
  const std::uint32_t fill = pad_fill(len);
  if (len > 0) std::memcpy(out, in, len);
  std::memset(out + len, static_cast<int>(fill), fill);
}

// The plaintext length of len deciphered bytes (len > 0), or false when
// their last byte is above 16.
[[nodiscard]] inline bool unpadded_len(const std::uint8_t *deciphered, std::uint32_t len,
                                       std::uint32_t *plain_len) noexcept {
  const std::uint32_t pad = deciphered[len - 1];
  if (pad > QMCSP_BLOCK_LEN) return false;
  *plain_len = len - pad;
  return true;
}

#endif
