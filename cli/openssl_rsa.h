// SPDX-License-Identifier: Apache-2.0
// OpenSSL's independent view of the library's results, for `recover` and
// the demo: whether a recovered private key is a consistent RSA key,
// whether it belongs to a public key, what an enciphered session key
// deciphers to, and the recipient key pair that the demo makes.  Every key
// here is PKCS#1 DER, as the library takes and gives it.
#ifndef ORMVALE_CLI_OPENSSL_RSA_H
#define ORMVALE_CLI_OPENSSL_RSA_H

#include <cstdint>
#include <span>
#include <string>

#include "bytes.h"

// OpenSSL's view of a PKCS#1 RSAPrivateKey DER: it decodes as an RSA key and
// its numbers are consistent (primes, exponents, coefficient).  bits
// receives the modulus size.
[[nodiscard]] bool check_private_key(std::span<const std::uint8_t> pkcs1_der, int &bits, std::string &error);

// Whether the PKCS#1 private key DER and the PKCS#1 public key DER hold the
// same modulus and public exponent.
[[nodiscard]] bool keys_match(std::span<const std::uint8_t> private_der, std::span<const std::uint8_t> public_der);

// Deciphers one PKCS#1 v1.5 type-2 block (RFC 8017 section 7.2.2) with a
// PKCS#1 private key DER: OpenSSL's reading of an enciphered session key.
[[nodiscard]] bool rsa_pkcs1_decrypt(std::span<const std::uint8_t> private_der, std::span<const std::uint8_t> block,
                                     wiped_bytes &message);

// Generates an RSA key pair with OpenSSL (exponent 65537) and gives its two
// PKCS#1 DER forms.
[[nodiscard]] bool generate_rsa_key(int bits, wiped_bytes &public_der, wiped_bytes &private_der, std::string &error);

#endif
