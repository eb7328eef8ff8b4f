// SPDX-License-Identifier: Apache-2.0
// The session-key bulk cipher: byte strings of any length enciphered with
// SSF33 under a 16-byte session key, on the device.
//
// The plaintext is padded (device/block_padding.h) to total bytes, with no
// upper limit.  The device works in pieces: total / 15040 full pieces of 15040
// bytes (940 blocks) from offset 0, then one final piece of
// total mod 15040 bytes, which may be empty and is still a call of its own.
// Each piece's output lands at its input's offset; no chaining value passes
// from one piece to the next, and the ciphertext carries no header.
//
// Both operations take (key, output, output length, input, input length),
// use the session in g_device_session (holding the device lock across
// every piece, device/device_handle.h) and write the output length only on
// success.  The first failing piece ends the operation; session_encrypt's
// output may then hold the pieces done before it, while session_decrypt
// wipes every byte of its output that a device call may have written.
// The device's reported length is reset to 0 before every piece.
#ifndef ORMVALE_DEVICE_SESSION_CIPHER_H
#define ORMVALE_DEVICE_SESSION_CIPHER_H

#include <cstdint>

constexpr std::uint32_t SESSION_CIPHER_KEY_LEN = 16;
constexpr std::uint32_t SESSION_PIECE_LEN = 15040;
constexpr std::uint32_t SESSION_SSF33_MODE = 1;
constexpr std::uint32_t SESSION_COPY_SLACK = 20;  // the working copy is len + 20 bytes

// The bulk cipher's statuses, a type of their own (mapped by the flows,
// api/flows.h).
enum class SESSION_STATUS : std::int32_t {
  SESSION_OK = 0,
  // session_encrypt: the working copy was not allocated, or the plaintext
  // is too long to pad; session_decrypt: the ciphertext is empty or not
  // whole blocks.  Either way the input was refused before any device call.
  SESSION_REFUSED = 1,
  SESSION_DEVICE_FAILED = 2,  // a device call returned nonzero
  SESSION_DEVICE_LENGTH = 3,  // a device call reported another length than its piece's
  SESSION_BAD_PADDING = 4,    // session_decrypt: last deciphered byte above 16
};
using enum SESSION_STATUS;

// Enciphers in_len bytes into out (room for the padded length total) and
// sets *out_len to total.  A length whose padded size does not fit 32 bits
// (in_len >= 0xFFFFFFF0) is refused with SESSION_REFUSED before anything
// is allocated.  The padded plaintext is built in a heap block of
// in_len + 20 bytes, wiped and released on every path.
[[nodiscard]] SESSION_STATUS session_encrypt(const std::uint8_t key[SESSION_CIPHER_KEY_LEN], std::uint8_t *out,
                                             std::uint32_t *out_len, const std::uint8_t *in,
                                             std::uint32_t in_len) noexcept;

// Deciphers in_len bytes (a nonzero multiple of 16; else SESSION_REFUSED
// without a device call) straight from in into out (room for in_len bytes)
// and sets *out_len to in_len less the padding; padding that does not come
// off is SESSION_BAD_PADDING.  The padding stays in out behind the
// plaintext.  On failure, every byte
// of out up to the end of the failing piece is wiped.  Allocates nothing.
[[nodiscard]] SESSION_STATUS session_decrypt(const std::uint8_t key[SESSION_CIPHER_KEY_LEN], std::uint8_t *out,
                                             std::uint32_t *out_len, const std::uint8_t *in,
                                             std::uint32_t in_len) noexcept;

#endif
