// SPDX-License-Identifier: Apache-2.0
#include "device/keypair.h"

#include "device/device_handle.h"
#include "qmcsp.h"

// Generates an RSA key pair with a single device call that fills the caller's records directly;
// the exponent is split by shifts first, so 65537 goes over as 01 00 01 00.
KEYPAIR_STATUS device_generate_keypair(std::uint32_t reserved, std::uint32_t modulus_bits,
                                       std::uint32_t public_exponent, RSA_PUBLIC_KEY *public_key,
                                       RSA_PRIVATE_KEY *private_key) noexcept {
  // Least significant byte first, whatever the host's byte order.
  const std::uint8_t exponent[DEVICE_EXPONENT_LEN] = {
      static_cast<std::uint8_t>(public_exponent & 0xFFU),
      static_cast<std::uint8_t>((public_exponent >> 8) & 0xFFU),
      static_cast<std::uint8_t>((public_exponent >> 16) & 0xFFU),
      static_cast<std::uint8_t>((public_exponent >> 24) & 0xFFU),
  };
  // Held by a named local until return, so it covers both the read of g_device_session and the
  // call.
  const auto device = hold_device_lock();
  const std::int32_t r = QMCSP_GenerateRSAKeyPair(g_device_session, reserved, modulus_bits, exponent,
                                                  DEVICE_EXPONENT_LEN, public_key, private_key);
  // Negative codes fail too; the device's own code is dropped, and the records stay as the call
  // left them.
  return r == 0 ? KEYPAIR_OK : KEYPAIR_FAILED;
}
