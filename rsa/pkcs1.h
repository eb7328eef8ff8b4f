// SPDX-License-Identifier: Apache-2.0
// RSA in software: the PKCS#1 v1.5 encryption blocks (RFC 8017, 7.2) and
// the raw operations under them, on the key records of qmcsp_key_records.h.
//
// The block length k is the byte length of the key's modulus without its
// leading zero bytes (RFC 8017, 2: "k denotes the length in octets of the
// RSA modulus n"); the records' `bits` field is not read.  All four
// operations write their output and its length first, read their input
// and the key after, and return RSA_OK or one of the statuses below
// (rsa/rsa_status.h).  Nothing
// is written to the output on failure.
//
// Records that cannot be RSA keys are refused with RSA_ERR_DATA before any
// arithmetic: a zero or even modulus; for the public operations an even
// public exponent or one below 3; for the private operations a zero prime,
// or a modulus with more significant digits than the two primes together.
#ifndef ORMVALE_RSA_PKCS1_H
#define ORMVALE_RSA_PKCS1_H

#include <cstdint>

#include "qmcsp_key_records.h"
#include "random/os_random.h"  // OS_RANDOM_DRAW
#include "rsa/rsa_status.h"    // RSA_STATUS

// Pads the in_len-byte message into a type-2 block of k bytes (0x00 0x02,
// at least 8 random nonzero filler bytes, 0x00, the message) and enciphers
// it: out receives exactly k bytes and *out_len = k.  Returns RSA_OK,
// RSA_ERR_DATA (key), RSA_ERR_LEN (in_len + 11 > k) or
// RSA_ERR_NOT_SEEDED.  The filler's operating-system bytes are taken from
// draw (os_random_take: the bytes the call drew ahead while they last);
// without a draw the filler asks the system itself.
[[nodiscard]] RSA_STATUS rsa_public_encrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                            std::uint32_t in_len, const RSA_PUBLIC_KEY *key,
                                            OS_RANDOM_DRAW *draw) noexcept;
[[nodiscard]] inline RSA_STATUS rsa_public_encrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                                   std::uint32_t in_len, const RSA_PUBLIC_KEY *key) noexcept {
  return rsa_public_encrypt(out, out_len, in, in_len, key, nullptr);
}

// The bytes of a type-2 block that are not the message (0x00 0x02, at
// least 8 filler bytes, 0x00), and the spare take that replaces the
// filler's zero bytes.
constexpr std::uint32_t PKCS1_TYPE2_OVERHEAD = 11;
constexpr std::uint32_t PKCS1_FILLER_SPARE_LEN = 32;

// What a draw for a message of in_len bytes in a block of at most k bytes
// holds so that the filler needs no request of its own (but after an
// unlikely run of zero bytes): the longest filler and one spare take.
constexpr std::uint32_t rsa_public_encrypt_random_len(std::uint32_t k, std::uint32_t in_len) noexcept {
  if (k > RSA_MODULUS_LEN) k = RSA_MODULUS_LEN;
  if (k < PKCS1_TYPE2_OVERHEAD || in_len > k - PKCS1_TYPE2_OVERHEAD) return 0;  // refused before any draw
  return k - in_len - 3 + PKCS1_FILLER_SPARE_LEN;
}

// Deciphers a ciphertext of at most k bytes (a shorter one is read with
// leading zero bytes) and takes the message out of its type-2 block: out
// receives the message (at most k - 11 bytes) and *out_len its length.
// Returns RSA_OK, RSA_ERR_DATA (key, ciphertext not below the modulus, or
// a malformed block: one answer for every kind of format fault),
// RSA_ERR_LEN (in_len > k) or RSA_ERR_NOT_SEEDED (the random source of the
// blinding failed).  The block is checked in constant time
// (rsa/ct_unpad.h).
[[nodiscard]] RSA_STATUS rsa_private_decrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                             std::uint32_t in_len, const RSA_PRIVATE_KEY *key) noexcept;

// out (k bytes) = in^e mod n; *out_len = k.  The input is at most k bytes
// and below the modulus, else RSA_ERR_DATA.
[[nodiscard]] RSA_STATUS rsa_raw_public(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                        std::uint32_t in_len, const RSA_PUBLIC_KEY *key) noexcept;

// out (k bytes) = in^d mod n by the Chinese remainder theorem from prime1,
// prime2, exponent1, exponent2 and coefficient, exact for either order of
// the primes; *out_len = k.  The input is at most k bytes and below the
// modulus, else RSA_ERR_DATA.  Blinded and constant-time
// (rsa/rsa_private_ct.h); RSA_ERR_NOT_SEEDED when the random source of the
// blinding fails, and then nothing is computed.
[[nodiscard]] RSA_STATUS rsa_raw_private(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                         std::uint32_t in_len, const RSA_PRIVATE_KEY *key) noexcept;

// The key checks above, shared by the raw and block operations: RSA_OK and
// the block length in *k, or RSA_ERR_DATA.
[[nodiscard]] RSA_STATUS rsa_check_public_key(const RSA_PUBLIC_KEY *key, std::uint32_t *k) noexcept;
[[nodiscard]] RSA_STATUS rsa_check_private_key(const RSA_PRIVATE_KEY *key, std::uint32_t *k) noexcept;

#endif
