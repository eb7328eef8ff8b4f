// SPDX-License-Identifier: Apache-2.0
// The master-key envelope: a byte string of at most 4095 bytes, padded
// (device/block_padding.h) and enciphered by the device under its system
// master key.  The envelope is as long as the padded plaintext: a multiple
// of 16 from 16 to 4096 bytes.
//
// Null pointers are refused (MASTER_FAILED, nothing written, no device
// call), except a null input of length 0, which is the empty input.
//
// Both operations take the output first, use the session in
// g_device_session (holding the device lock for the device call only,
// device/device_handle.h) and work in a 4096-byte area of their own stack
// frame, wiped before they return.
#ifndef ORMVALE_DEVICE_MASTER_ENVELOPE_H
#define ORMVALE_DEVICE_MASTER_ENVELOPE_H

#include <cstdint>

constexpr std::uint32_t MASTER_AREA_LEN = 4096;                          // largest envelope
constexpr std::uint32_t MASTER_MAX_PLAINTEXT_LEN = MASTER_AREA_LEN - 1;  // 4095

// The envelope's statuses, a type of their own (the flows and the exports
// map them, api/flows.h and api/exports.cpp).
enum class MASTER_STATUS : std::int32_t {
  MASTER_OK = 0,
  MASTER_FAILED = 1,          // bad length, device refusal, bad padding
  MASTER_LENGTH_DIFFERS = 2,  // master_encrypt: the device reported another length
};
using enum MASTER_STATUS;

// Seals in_len bytes (at most 4095) into out (room for the padded length,
// at most 4096 bytes).  The device writes out and *out_len itself.
// Returns MASTER_OK; MASTER_FAILED when in_len is 4096 or more (out and
// *out_len untouched) or the device fails; MASTER_LENGTH_DIFFERS when the
// device succeeds but reports a length other than the padded length (out
// and *out_len then hold what the device wrote).
[[nodiscard]] MASTER_STATUS master_encrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                           std::uint32_t in_len) noexcept;

// Opens an envelope of in_len bytes (a multiple of 16, 16 to 4096) into out
// (room for in_len bytes).  Returns MASTER_OK with the plaintext in out and
// its length in *out_len, or MASTER_FAILED with neither touched: a length
// that is 0, not a multiple of 16 or above 4096 (no device call), a device
// failure, a deciphered length other than in_len, or padding that does not
// come off.
[[nodiscard]] MASTER_STATUS master_decrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                           std::uint32_t in_len) noexcept;

#endif
