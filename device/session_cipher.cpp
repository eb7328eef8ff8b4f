// SPDX-License-Identifier: Apache-2.0
#include "device/session_cipher.h"

#include <cstddef>
#include <limits>

#include "common/heap.h"
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/block_padding.h"
#include "device/device_handle.h"
#include "qmcsp.h"

namespace {

using device_cipher = std::int32_t (*)(std::uint32_t, std::uint32_t, const std::uint8_t *, std::uint32_t,
                                       const std::uint8_t *, std::uint32_t, std::uint8_t *, std::uint32_t *);

// Runs total bytes (a multiple of 16) through the device in full pieces of
// 15040 bytes and then the final piece, which may be empty.  The reported
// length is set to 0 before every piece, so a device that succeeds without
// reporting cannot pass with the previous piece's length.  *reached is the
// end of the last piece handed to the device: every byte of out that a
// call may have written lies below it.  The device lock is held across
// all the pieces, so every piece goes to the same session.
SESSION_STATUS run_pieces(device_cipher cipher, const std::uint8_t *key, std::uint8_t *out, const std::uint8_t *in,
                          std::uint32_t total, std::size_t *reached) noexcept {
  const auto device = hold_device_lock();
  const std::uint32_t full_pieces = total / SESSION_PIECE_LEN;
  const std::uint32_t final_len = total % SESSION_PIECE_LEN;
  *reached = 0;
  for (std::uint32_t piece = 0; piece <= full_pieces; ++piece) {
    const std::size_t offset = static_cast<std::size_t>(piece) * SESSION_PIECE_LEN;
    const std::uint32_t len = piece < full_pieces ? SESSION_PIECE_LEN : final_len;
    std::uint32_t reported = 0;
    *reached = offset + len;
    if (cipher(g_device_session, SESSION_SSF33_MODE, key, SESSION_CIPHER_KEY_LEN, in + offset, len, out + offset,
               &reported) != 0)
      return SESSION_DEVICE_FAILED;
    if (reported != len) return SESSION_DEVICE_LENGTH;
  }
  return SESSION_OK;
}

}  // namespace

SESSION_STATUS session_encrypt(const std::uint8_t key[SESSION_CIPHER_KEY_LEN], std::uint8_t *out,
                               std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len) noexcept {
  // The padded length must fit 32 bits: it does exactly below 0xFFFFFFF0.
  if (in_len > std::numeric_limits<std::uint32_t>::max() - QMCSP_BLOCK_LEN) return SESSION_REFUSED;
  const std::uint32_t total = in_len + pad_fill(in_len);

  // The working copy holds the padded plaintext (in_len + 20 bytes, which
  // may not fit a 32-bit size_t).
  const std::uint64_t copy_len = static_cast<std::uint64_t>(in_len) + SESSION_COPY_SLACK;
  if (copy_len > std::numeric_limits<std::size_t>::max()) return SESSION_REFUSED;
  auto *copy = static_cast<std::uint8_t *>(heap_alloc(static_cast<std::size_t>(copy_len)));
  if (copy == nullptr) return SESSION_REFUSED;
  auto release = on_scope_exit([&] {
    secure_wipe(copy, static_cast<std::size_t>(copy_len));
    heap_free(copy);
  });
  pad_copy(copy, in, in_len);

  std::size_t reached = 0;
  const SESSION_STATUS status = run_pieces(QMCSP_SSF33Encrypt, key, out, copy, total, &reached);
  if (status != SESSION_OK) return status;
  *out_len = total;
  return SESSION_OK;
}

SESSION_STATUS session_decrypt(const std::uint8_t key[SESSION_CIPHER_KEY_LEN], std::uint8_t *out,
                               std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len) noexcept {
  // Public lengths only.  An empty ciphertext has no last byte to read a
  // padding count from; it is refused like a partial block.
  if (in_len == 0 || in_len % QMCSP_BLOCK_LEN != 0) return SESSION_REFUSED;

  // What the device deciphered is a secret (a private key DER): on any
  // failure every byte it may have written is wiped again.
  std::size_t reached = 0;
  SESSION_STATUS status = run_pieces(QMCSP_SSF33Decrypt, key, out, in, in_len, &reached);
  if (status == SESSION_OK && !unpadded_len(out, in_len, out_len)) status = SESSION_BAD_PADDING;
  if (status != SESSION_OK) secure_wipe(out, reached);
  return status;
}
