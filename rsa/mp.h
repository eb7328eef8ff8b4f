// Multi-precision natural-number arithmetic on 32-bit digits.
//
// Representation: a number is an array of mp_digit, least significant digit
// first; value = sum a[i] * 2^(32 i).  There is no sign and no stored
// length: every operation is told the digit count(s) over which it reads
// and writes.  Single-length numbers have MP_MAX_DIGITS digits (the 64 of a
// 2048-bit modulus plus one); products take 2 * MP_MAX_DIGITS.
//
// Timing contract: every operation here is variable-time.  Loop bounds
// follow the significant digit counts of the operands, and division
// corrects its estimates in data-dependent loops, so they take public
// values only: the modulus and the public exponent of the public-key
// operation, and the block it enciphers (built by this process).  Secret
// are the private key's primes, CRT exponents, coefficient and private
// exponent, the deciphered block and the message; rsa_raw_private and
// rsa_private_decrypt compute with them only through the blinded
// constant-time code of rsa/mp_mont.h and rsa/rsa_private_ct.h (no branch
// and no memory address depends on them; lengths in bytes are public), and
// these mp_ operations see a secret only for a record that is no RSA key
// (a prime even or equal to 1).
//
// Working arrays that may hold key material or message data are wiped with
// mem_fill(..., 0, ...) before the operation that owns them returns.
#ifndef ORMVALE_RSA_MP_H
#define ORMVALE_RSA_MP_H

#include <cstdint>

typedef std::uint32_t mp_digit;

constexpr std::uint32_t MP_MAX_DIGITS = 65;

void mp_decode(mp_digit *a, std::uint32_t digits, const std::uint8_t *b, std::uint32_t len) noexcept;
void mp_encode(std::uint8_t *b, std::uint32_t len, const mp_digit *a, std::uint32_t digits) noexcept;
void mp_copy(mp_digit *a, const mp_digit *b, std::uint32_t digits) noexcept;
void mp_zero(mp_digit *a, std::uint32_t digits) noexcept;
mp_digit mp_add(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept;
mp_digit mp_sub(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept;
void mp_mul(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept;
mp_digit mp_shl(mp_digit *a, const mp_digit *b, std::uint32_t c, std::uint32_t digits) noexcept;
mp_digit mp_shr(mp_digit *a, const mp_digit *b, std::uint32_t c, std::uint32_t digits) noexcept;
std::int32_t mp_cmp(const mp_digit *a, const mp_digit *b, std::uint32_t digits) noexcept;
std::uint32_t mp_digit_count(const mp_digit *a, std::uint32_t digits) noexcept;
std::uint32_t mp_digit_bits(mp_digit x) noexcept;
void mp_digit_mul(mp_digit r[2], mp_digit b, mp_digit c) noexcept;
void mp_digit_div(mp_digit *q, const mp_digit b[2], mp_digit c) noexcept;
mp_digit mp_add_digit_mul(mp_digit *a, const mp_digit *b, mp_digit c, const mp_digit *d,
                          std::uint32_t digits) noexcept;
mp_digit mp_sub_digit_mul(mp_digit *a, const mp_digit *b, mp_digit c, const mp_digit *d,
                          std::uint32_t digits) noexcept;
// a (cDigits digits) = floor(c / d), b (dDigits digits) = c mod d.  A zero
// divisor writes zero to both, so that no dividend digit leaks into the
// remainder; mp_mod and mp_mod_mul then give 0.  a and b must not overlap
// each other; either may be the same array as c or d.
void mp_div(mp_digit *a, mp_digit *b, const mp_digit *c, std::uint32_t cDigits, const mp_digit *d,
            std::uint32_t dDigits) noexcept;
void mp_mod(mp_digit *a, const mp_digit *b, std::uint32_t bDigits, const mp_digit *c,
            std::uint32_t cDigits) noexcept;
void mp_mod_mul(mp_digit *a, const mp_digit *b, const mp_digit *c, const mp_digit *d,
                std::uint32_t digits) noexcept;
void mp_mod_exp(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t cDigits,
                const mp_digit *d, std::uint32_t dDigits) noexcept;

// Byte routines of the RSA layer and the generator.  mem_fill with 0 is the
// wipe and cannot be optimised away.
void mem_fill(void *dst, std::uint8_t value, std::uint32_t len) noexcept;
void mem_copy(void *dst, const void *src, std::uint32_t len) noexcept;

#endif
