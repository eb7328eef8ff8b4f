// SPDX-License-Identifier: Apache-2.0
// RSA key pair generation on the device.
#ifndef ORMVALE_DEVICE_KEYPAIR_H
#define ORMVALE_DEVICE_KEYPAIR_H

#include <cstdint>

#include "asn1/rsa_keys.h"

constexpr std::uint32_t DEVICE_EXPONENT_LEN = 4;  // the exponent goes over as 4 little-endian bytes

// The statuses of key generation, a type of their own (mapped by the
// flow, api/flows.h).
enum class KEYPAIR_STATUS : std::int32_t {
  KEYPAIR_OK = 0,
  KEYPAIR_FAILED = 1,
};
using enum KEYPAIR_STATUS;

// Has the device generate a key pair of modulus_bits bits with the given
// public exponent into the two records (which the caller zero-fills).
// `reserved` is handed to the device unchanged, under the device lock
// (device/device_handle.h).  Returns KEYPAIR_OK when
// the device returns 0, else KEYPAIR_FAILED.
[[nodiscard]] KEYPAIR_STATUS device_generate_keypair(std::uint32_t reserved, std::uint32_t modulus_bits,
                                                     std::uint32_t public_exponent, RSA_PUBLIC_KEY *public_key,
                                                     RSA_PRIVATE_KEY *private_key) noexcept;

#endif
