// SPDX-License-Identifier: Apache-2.0
// Filling the RSA key records from the components a PKCS#11 module hands
// out, and the length rules of the stand-in's calls.
//
// PKCS#11 gives every big integer as big-endian bytes, possibly with
// leading zero bytes; the records hold each number right-aligned in a field
// of fixed size with zero bytes before it (qmcsp_key_records.h).
#ifndef QMCSP_PKCS11_RECORDS_H
#define QMCSP_PKCS11_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "qmcsp.h"
#include "qmcsp_key_records.h"

// The only key pair request the library makes: 1024 bits, exponent 65537.
constexpr std::uint32_t QMCSP_MODULUS_BITS = 1024;
constexpr std::uint32_t QMCSP_EXPONENT_LEN = 4;

// Master-key cipher: whole blocks (QMCSP_BLOCK_LEN), 16 to 4096 bytes.
constexpr std::uint32_t QMCSP_MASTER_MAX = 4096;
// SSF33 stand-in: whole blocks, 0 to 15040 bytes per call.
constexpr std::uint32_t QMCSP_SSF33_MAX = 15040;
constexpr std::uint32_t QMCSP_SSF33_MODE = 1;
constexpr std::uint32_t QMCSP_SSF33_KEY_LEN = 16;

[[nodiscard]] constexpr bool master_length_ok(std::uint32_t len) {
  return len != 0 && len % QMCSP_BLOCK_LEN == 0 && len <= QMCSP_MASTER_MAX;
}
[[nodiscard]] constexpr bool ssf33_length_ok(std::uint32_t len) {
  return len % QMCSP_BLOCK_LEN == 0 && len <= QMCSP_SSF33_MAX;
}

// True when the exponent is 65537 as 4 little-endian bytes.
[[nodiscard]] bool exponent_is_f4_le(const std::uint8_t *le, std::uint32_t len) noexcept;

// Number of significant bits of a big-endian number (0 for zero).
[[nodiscard]] std::size_t be_bit_length(const std::uint8_t *be, std::size_t len) noexcept;

// Writes the big-endian number (be, len) right-aligned into the field of
// field_len bytes, zeroing the bytes before it; leading zero bytes of the
// input are skipped.  Returns 0, or 1 when the number does not fit (the
// field is then all zero).
[[nodiscard]] std::int32_t fill_number_field(std::uint8_t *field, std::size_t field_len, const std::uint8_t *be,
                                             std::size_t len) noexcept;

// One component as the module returned it.
struct BE_NUMBER {
  const std::uint8_t *data;
  std::size_t len;
};

// The components of a generated pair: the modulus and public exponent of
// the public object, and the eight numbers of the private object.
struct RSA_COMPONENTS {
  BE_NUMBER pub_modulus;
  BE_NUMBER pub_exponent;
  BE_NUMBER modulus;
  BE_NUMBER public_exponent;
  BE_NUMBER private_exponent;
  BE_NUMBER prime1;
  BE_NUMBER prime2;
  BE_NUMBER exponent1;
  BE_NUMBER exponent2;
  BE_NUMBER coefficient;
};

// Zero-fills both records, then fills every field and sets bits to 1024.
// Fails with 1 (both records all zero) when a component does not fit its
// field, when the modulus is not exactly 1024 bits, when the exponent is
// not 65537, or when the two objects disagree on modulus or exponent.
[[nodiscard]] std::int32_t fill_key_records(const RSA_COMPONENTS &c, RSA_PUBLIC_KEY *pub,
                                            RSA_PRIVATE_KEY *priv) noexcept;

#endif
