// SPDX-License-Identifier: Apache-2.0
// PKCS#1 DER forms of the RSA key records (RFC 8017 Appendix A.1):
//
//   RSAPublicKey  ::= SEQUENCE { modulus, publicExponent }
//   RSAPrivateKey ::= SEQUENCE { version, modulus, publicExponent,
//                                privateExponent, prime1, prime2,
//                                exponent1, exponent2, coefficient }
//
// every component an INTEGER.  A record field becomes the minimal INTEGER
// of its value (leading zero bytes skipped, an all-zero field gives
// 0x02 0x01 0x00); `bits` is not part of either form.  The encoders write
// version 0.
//
// All four return DER_STATUS: OK (0) for success and FAILED (1) for
// failure.  None writes the DER codec's error log itself: after a failure
// it holds what the last codec call left (empty when the fault was found
// in the decoded values).
#ifndef ORMVALE_ASN1_KEY_DER_H
#define ORMVALE_ASN1_KEY_DER_H

#include <cstdint>

#include "asn1/der_status.h"
#include "asn1/rsa_keys.h"

// Largest encodings of any record, which an output area must take: two
// INTEGERs of 261 bytes for the public form; version, three INTEGERs of 261
// and five of 132 bytes for the private form.
constexpr std::uint32_t KEY_DER_PUBLIC_MAX = 526;
constexpr std::uint32_t KEY_DER_PRIVATE_MAX = 1450;

// Write the DER of the key to out (which must hold KEY_DER_*_MAX bytes, or
// the largest encoding the caller can meet) and its size to *out_len.  On
// failure neither is written.
[[nodiscard]] DER_STATUS encode_public_key(const RSA_PUBLIC_KEY *key, std::uint8_t *out,
                                           std::uint32_t *out_len) noexcept;
[[nodiscard]] DER_STATUS encode_private_key(const RSA_PRIVATE_KEY *key, std::uint8_t *out,
                                            std::uint32_t *out_len) noexcept;

// Fill the whole record from len bytes of DER, or leave it untouched on
// failure.  Values are copied right-aligned into their fields; one longer
// than its field fails.  Elements past the last one read are ignored.
//
// decode_public_key sets bits from the size class of the modulus: up to 64
// bytes 512, up to 128 bytes 1024, up to 256 bytes 2048.  It refuses a
// negative modulus (an INTEGER whose first content octet has the sign bit
// set), which would otherwise pass as a large positive magnitude.
//
// decode_private_key skips the first element (the version) unread and
// takes only a modulus of exactly 64, 96, 128 or 256 bytes (bits 512, 768,
// 1024, 2048).
[[nodiscard]] DER_STATUS decode_public_key(const std::uint8_t *der, std::uint32_t len, RSA_PUBLIC_KEY *key) noexcept;
[[nodiscard]] DER_STATUS decode_private_key(const std::uint8_t *der, std::uint32_t len, RSA_PRIVATE_KEY *key) noexcept;

#endif
