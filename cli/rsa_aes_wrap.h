// SPDX-License-Identifier: Apache-2.0
// The RSA-AES key wrap that other devices and key services exchange private
// keys in, for `ormvale export` and `ormvale import`:
//
//   wrapped = RSA-OAEP(K) || AES-KWP_K(PrivateKeyInfo)
//
// K is a fresh AES key (16 or 32 bytes when we wrap; 16, 24 or 32 are
// unwrapped).  The first part is one RSAES-OAEP block (RFC 8017 section
// 7.1) exactly as long as the wrapping key's modulus, with the same hash for
// OAEP and for MGF1 (SHA-1 or SHA-256) and an empty label.  The second part
// is AES Key Wrap with Padding (RFC 5649, the default alternative IV
// A65959A6) of the private key as PKCS#8 PrivateKeyInfo DER (RFC 5208): 8
// bytes longer than the key DER rounded up to whole 8-byte blocks.  This is
// the layout of PKCS#11's CKM_RSA_AES_KEY_WRAP; a token that lacks that
// mechanism unwraps it in two steps (CKM_RSA_PKCS_OAEP, then
// CKM_AES_KEY_WRAP_PAD).
//
// Every cryptographic step is OpenSSL's (EVP_PKEY_encrypt/decrypt, the
// AES-*-WRAP-PAD ciphers, RAND_priv_bytes).  K and every clear key live only
// in wiping buffers (bytes.h) or in OpenSSL objects that clear themselves.
#ifndef ORMVALE_CLI_RSA_AES_WRAP_H
#define ORMVALE_CLI_RSA_AES_WRAP_H

#include <cstdint>
#include <span>
#include <string>

#include "bytes.h"
#include "key_files.h"

enum class OAEP_HASH { SHA1, SHA256 };

// "SHA-1", "SHA-256"
[[nodiscard]] const char *oaep_hash_name(OAEP_HASH hash);

// The wrapping keys taken on both sides: moduli of 2048 to 4096 bits.
[[nodiscard]] bool wrapping_key_size_taken(int bits);
constexpr KEY_SIZE_RULE WRAPPING_KEY_SIZES{wrapping_key_size_taken, "a wrapping key has 2048 to 4096 bits"};

// AES Key Wrap with Padding (RFC 5649) under kek (16, 24 or 32 bytes).
// aes_kwp_unwrap is false when the integrity check (the alternative IV and
// the padding) fails; out is then empty.
[[nodiscard]] bool aes_kwp_wrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> plain,
                                wiped_bytes &out);
[[nodiscard]] bool aes_kwp_unwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped,
                                  wiped_bytes &out);

// Wraps pkcs8 (a PrivateKeyInfo DER) for the wrapping key (PKCS#1
// RSAPublicKey DER) under a fresh AES key of aes_bits (128 or 256).  False
// only when OpenSSL fails (error says which step).
[[nodiscard]] bool rsa_aes_wrap(std::span<const std::uint8_t> wrapping_public_der, OAEP_HASH hash, int aes_bits,
                                std::span<const std::uint8_t> pkcs8, wiped_bytes &wrapped, std::string &error);

enum class UNWRAP_FAULT {
  NONE,
  LENGTH,     // shorter than one RSA block and two AES blocks, or the rest not whole 8-byte blocks
  OAEP,       // the first part is no OAEP block of this key and hash
  AES_KEY,    // the OAEP block holds no AES key (16, 24 or 32 bytes)
  INTEGRITY,  // AES-KWP's integrity check failed
};

// The reverse of rsa_aes_wrap with the wrapping key's private half (PKCS#1
// RSAPrivateKey DER).  On a fault, pkcs8 is empty and error holds one
// phrase; the content of the unwrapped bytes is not looked at here.
[[nodiscard]] UNWRAP_FAULT rsa_aes_unwrap(std::span<const std::uint8_t> wrapping_private_der, OAEP_HASH hash,
                                          std::span<const std::uint8_t> wrapped, wiped_bytes &pkcs8,
                                          std::string &error);

// The PrivateKeyInfo DER of a PKCS#1 RSAPrivateKey DER (the content of a
// key envelope).  False when it is no RSA private key.
[[nodiscard]] bool pkcs8_of_pkcs1(std::span<const std::uint8_t> pkcs1_der, wiped_bytes &pkcs8, int &bits,
                                  std::string &error);

// The PKCS#1 RSAPrivateKey DER of an unwrapped PrivateKeyInfo, when it is
// an RSA key that the device's key records hold: two primes, a consistent
// key (OpenSSL's EVP_PKEY_check), a modulus of exactly 64, 96, 128 or 256
// bytes (what the library's key decoder takes), every prime-sized number
// (p, q, d mod p-1, d mod q-1, q^-1 mod p) within 128 bytes and the
// exponents within 256.  Fewer than 8 zero bytes after the PrivateKeyInfo,
// up to a whole 8-byte block, are taken as a wrapping token's own padding.
// Else false with one phrase in error.
[[nodiscard]] bool device_key_of_pkcs8(std::span<const std::uint8_t> pkcs8, wiped_bytes &pkcs1_der, int &bits,
                                       std::string &error);

#endif
