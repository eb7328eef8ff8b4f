// SPDX-License-Identifier: Apache-2.0
// The RSA key records of the device library interface: QMCSP_GenerateRSAKeyPair
// fills them (qmcsp.h), the DER forms are encoded from and decoded into them,
// and the software RSA operations read them.  The layout is shared byte for
// byte with the device library, so it is a wire format.
//
// Every number field holds an unsigned big-endian integer right-aligned in
// its field (leading bytes 0x00); a field carries no length of its own.
// `bits` is a 32-bit unsigned integer in the host's byte order.  The first
// three fields of RSA_PRIVATE_KEY have exactly the layout of RSA_PUBLIC_KEY.
#ifndef QMCSP_KEY_RECORDS_H
#define QMCSP_KEY_RECORDS_H

#include <cstddef>
#include <cstdint>

constexpr std::size_t RSA_MODULUS_LEN = 256;  // largest modulus: 2048 bits
constexpr std::size_t RSA_PRIME_LEN = 128;    // largest prime: 1024 bits

struct RSA_PUBLIC_KEY {
  std::uint32_t bits;
  std::uint8_t modulus[RSA_MODULUS_LEN];
  std::uint8_t publicExponent[RSA_MODULUS_LEN];
};

struct RSA_PRIVATE_KEY {
  std::uint32_t bits;
  std::uint8_t modulus[RSA_MODULUS_LEN];
  std::uint8_t publicExponent[RSA_MODULUS_LEN];
  std::uint8_t privateExponent[RSA_MODULUS_LEN];
  std::uint8_t prime1[RSA_PRIME_LEN];
  std::uint8_t prime2[RSA_PRIME_LEN];
  std::uint8_t exponent1[RSA_PRIME_LEN];
  std::uint8_t exponent2[RSA_PRIME_LEN];
  std::uint8_t coefficient[RSA_PRIME_LEN];
};

// The layout is a wire format: pin the size and every offset.
static_assert(sizeof(RSA_PUBLIC_KEY) == 516);
static_assert(offsetof(RSA_PUBLIC_KEY, bits) == 0);
static_assert(offsetof(RSA_PUBLIC_KEY, modulus) == 4);
static_assert(offsetof(RSA_PUBLIC_KEY, publicExponent) == 260);

static_assert(sizeof(RSA_PRIVATE_KEY) == 1412);
static_assert(offsetof(RSA_PRIVATE_KEY, bits) == 0);
static_assert(offsetof(RSA_PRIVATE_KEY, modulus) == 4);
static_assert(offsetof(RSA_PRIVATE_KEY, publicExponent) == 260);
static_assert(offsetof(RSA_PRIVATE_KEY, privateExponent) == 516);
static_assert(offsetof(RSA_PRIVATE_KEY, prime1) == 772);
static_assert(offsetof(RSA_PRIVATE_KEY, prime2) == 900);
static_assert(offsetof(RSA_PRIVATE_KEY, exponent1) == 1028);
static_assert(offsetof(RSA_PRIVATE_KEY, exponent2) == 1156);
static_assert(offsetof(RSA_PRIVATE_KEY, coefficient) == 1284);

#endif
