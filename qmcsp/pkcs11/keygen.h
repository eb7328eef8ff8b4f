// SPDX-License-Identifier: Apache-2.0
// RSA key pair generation on the token.
#ifndef QMCSP_PKCS11_KEYGEN_H
#define QMCSP_PKCS11_KEYGEN_H

#include <cstdint>

#include "qmcsp_key_records.h"
#include "sessions.h"

// Generates a 1024-bit pair with exponent 65537 as session objects, copies
// the components into the records (records.h) and destroys both objects.
// Returns QMCSP_OK or QMCSP_DEVICE_FAILED.
[[nodiscard]] std::int32_t generate_rsa_key_pair(const SESSION &s, RSA_PUBLIC_KEY *pub, RSA_PRIVATE_KEY *priv);

#endif
