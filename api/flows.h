// SPDX-License-Identifier: Apache-2.0
// The flows behind the seven exports (api/exports.cpp).  Each export calls
// exactly one of these (or one operation of the master-key envelope,
// device/master_envelope.h) and maps its status to the C ABI's int32_t with
// abi_status below, the one place where a status becomes a bare number.
// The layers below answer in types of their own (RANDOM_STATUS,
// RSA_STATUS, KEYPAIR_STATUS, SESSION_STATUS, MASTER_STATUS); a flow
// compares each answer with that type's OK value and answers in its own.
// The flows run on the caller's thread, in parallel with one another; only
// their device calls take turns (device/device_handle.h).  device_open and device_close run
// with the device lock held by their export.
//
//   C_InitDevice             device_open          api/device_session.cpp
//   C_EndDevice              device_close         api/device_session.cpp
//   C_GenKeyPair             key_pair_generate    api/key_pair_generate.cpp
//   C_Ormvale                key_pair_transfer    api/key_pair_transfer.cpp
//   C_GetPriKey              private_key_recover  api/private_key_recover.cpp
//   C_EncMsgAppMasterKeyCur  master_encrypt       device/master_envelope.cpp
//   C_DecMsgAppMasterKeyCur  master_decrypt       device/master_envelope.cpp
#ifndef ORMVALE_API_FLOWS_H
#define ORMVALE_API_FLOWS_H

#include <cstdint>

#include "device/master_envelope.h"  // MASTER_STATUS
#include "ormvale.h"
#include "random/session_key.h"  // SESSION_KEY_LEN

// Statuses of device_open, device_close, key_pair_generate and
// key_pair_transfer.
enum class FLOW_STATUS : std::int32_t {
  FLOW_OK = 0,
  FLOW_FAILED = 1,
};
using enum FLOW_STATUS;

// Statuses of private_key_recover: the stage codes of C_GetPriKey,
// ORMVALE_RECOVER_* of the public header.
enum class RECOVER_STATUS : std::int32_t {
  RECOVER_OK = ORMVALE_RECOVER_OK,
  RECOVER_ERR_KEY = ORMVALE_RECOVER_ERR_KEY,
  RECOVER_ERR_SESSION_KEY = ORMVALE_RECOVER_ERR_SESSION_KEY,
  RECOVER_ERR_CIPHERTEXT = ORMVALE_RECOVER_ERR_CIPHERTEXT,
};
using enum RECOVER_STATUS;

// The boundary with the C ABI (api/exports.cpp).  Every export but
// C_GetPriKey answers 0 or 1: 0 for success, 1 for any failure.
// C_GetPriKey passes its stage code through.
constexpr std::int32_t abi_status(FLOW_STATUS status) noexcept { return status == FLOW_OK ? 0 : 1; }
constexpr std::int32_t abi_status(MASTER_STATUS status) noexcept { return status == MASTER_OK ? 0 : 1; }
constexpr std::int32_t abi_status(RECOVER_STATUS status) noexcept { return static_cast<std::int32_t>(status); }

// The only modulus size the device is asked for, and its public exponent.
constexpr std::int32_t KEYPAIR_MODULUS_BITS = 1024;
constexpr std::uint32_t KEYPAIR_PUBLIC_EXPONENT = 65537;

// The largest private key DER of a generated 1024-bit key with 512-bit
// primes; padded, it fills at most ORMVALE_KEY_ENVELOPE_MAX bytes.
constexpr std::uint32_t KEYPAIR_PRIVATE_DER_MAX = 611;

// Reads the PIN setting and has the device library open a session, storing
// its handle in g_device_session (api/device_session.cpp describes the
// setting).  FLOW_FAILED when the setting is missing or invalid (no device
// call) or the device library refuses.  A session open already is
// replaced: it is handed to the device library to close once the new one
// is open, and stays open and in use when the new one does not open.  The
// PIN is wiped from every buffer that held it.
[[nodiscard]] FLOW_STATUS device_open() noexcept;

// Hands g_device_session to the device library to close the session.
// FLOW_FAILED when the device library refuses.
[[nodiscard]] FLOW_STATUS device_close() noexcept;

// Generates a key pair on the device.  FLOW_OK, or FLOW_FAILED on any
// failure.
[[nodiscard]] FLOW_STATUS key_pair_generate(std::int32_t modulus_bits, std::uint8_t *public_der,
                                            std::uint32_t *public_der_len, std::uint8_t *envelope,
                                            std::uint32_t *envelope_len) noexcept;

// Re-wraps the private key inside an envelope for a recipient's public key.
// FLOW_OK, or FLOW_FAILED on any failure.
[[nodiscard]] FLOW_STATUS key_pair_transfer(const std::uint8_t *recipient_public_der,
                                            std::uint32_t recipient_public_der_len, const std::uint8_t *envelope,
                                            std::uint32_t envelope_len, std::uint8_t *wrapped_session_key,
                                            std::uint32_t *wrapped_session_key_len, std::uint8_t *wrapped_private_key,
                                            std::uint32_t *wrapped_private_key_len) noexcept;

// Recovers a transferred private key with the recipient's private key.
// Returns the stage code (RECOVER_STATUS).
[[nodiscard]] RECOVER_STATUS private_key_recover(const std::uint8_t *recipient_private_der,
                                                 std::uint32_t recipient_private_der_len,
                                                 const std::uint8_t *wrapped_session_key,
                                                 std::uint32_t wrapped_session_key_len,
                                                 const std::uint8_t *wrapped_private_key,
                                                 std::uint32_t wrapped_private_key_len, std::uint8_t *private_der,
                                                 std::uint32_t *private_der_len) noexcept;

#endif
