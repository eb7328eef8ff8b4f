// The fixed RSA key records shared byte for byte with the device library.
//
// Every number field holds an unsigned big-endian integer right-aligned in
// its field (leading bytes 0x00).  `bits` is in the host's byte order.
#ifndef ORMVALE_ASN1_RSA_KEYS_H
#define ORMVALE_ASN1_RSA_KEYS_H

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

// Copy every byte of the source record into the destination (source
// first).  Return 0; they cannot fail.
std::int32_t copy_public_key(const RSA_PUBLIC_KEY *src, RSA_PUBLIC_KEY *dst) noexcept;
std::int32_t copy_private_key(const RSA_PRIVATE_KEY *src, RSA_PRIVATE_KEY *dst) noexcept;

#endif
