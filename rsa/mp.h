// SPDX-License-Identifier: Apache-2.0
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
// corrects its estimates in data-dependent loops.  Its one caller in the
// library is rsa/rsa_private_vartime.cpp: the private operation of the
// records that are no RSA key (a prime even or equal to 1), which see no
// constant-time code.  Every RSA key, and the public operation, compute
// with rsa/mp_mont.h instead.  The tests, the fuzz targets and the
// benchmarks use the family as a second implementation.
//
// Fence: the mp_ declarations exist only for a file that defines
// ORMVALE_MP_VARTIME_CALLER before it includes this header (the family's
// own files and the callers above); in any other file a call to them does
// not compile.  The byte routines at the end are for the whole RSA layer.
//
// Working arrays that may hold key material or message data are wiped with
// mem_fill(..., 0, ...) before the operation that owns them returns.
#ifndef ORMVALE_RSA_MP_H
#define ORMVALE_RSA_MP_H

#include <cstdint>

// Byte routines of the RSA layer.
// dst = len bytes of value; with 0 it is the wipe (secure_wipe) and cannot
// be optimised away.
void mem_fill(void *dst, std::uint8_t value, std::uint32_t len) noexcept;
// dst = src, len bytes, front to back; dst and src must not overlap.
void mem_copy(void *dst, const void *src, std::uint32_t len) noexcept;

#if defined(ORMVALE_MP_VARTIME_CALLER)

typedef std::uint32_t mp_digit;

constexpr std::uint32_t MP_MAX_DIGITS = 65;

// Counts are public in every function: each loop runs over the counts given
// or over the significant digits found within them (see above).  "a may be
// b" means the two may be the same array; arrays that may not be the same
// must not overlap at all.

// a (digits) = the big-endian number at b (len bytes); bytes beyond
// 4 digits (the most significant ones) are ignored.
void mp_decode(mp_digit *a, std::uint32_t digits, const std::uint8_t *b, std::uint32_t len) noexcept;
// b (exactly len bytes, big-endian) = a (digits) mod 2^(8 len), with leading
// zero bytes where the number is shorter.
void mp_encode(std::uint8_t *b, std::uint32_t len, const mp_digit *a, std::uint32_t digits) noexcept;
// a = b over `digits` digits; a may be b.
void mp_copy(mp_digit *a, const mp_digit *b, std::uint32_t digits) noexcept;
// a = 0 over `digits` digits.
void mp_zero(mp_digit *a, std::uint32_t digits) noexcept;
// a = b + c mod 2^(32 digits), returns the carry (0 or 1); a may be b or c.
mp_digit mp_add(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept;
// a = b - c mod 2^(32 digits), returns the borrow (0 or 1); a may be b or c.
mp_digit mp_sub(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept;
// a (2 digits digits) = b c (digits digits each); a may be b or c.  Runs over the
// significant digits of b and c.
void mp_mul(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t digits) noexcept;
// a = b << c over `digits` digits for c < 32, returns the bits shifted out
// (c >= 32: returns 0 and leaves a alone); a may be b.
mp_digit mp_shl(mp_digit *a, const mp_digit *b, std::uint32_t c, std::uint32_t digits) noexcept;
// a = b >> c over `digits` digits for c < 32, returns the bits shifted out
// at the top of a digit (c >= 32: returns 0 and leaves a alone); a may be b.
mp_digit mp_shr(mp_digit *a, const mp_digit *b, std::uint32_t c, std::uint32_t digits) noexcept;
// The sign of a - b (1, 0 or -1), from the top digit down; stops at the
// first digit that differs.
std::int32_t mp_cmp(const mp_digit *a, const mp_digit *b, std::uint32_t digits) noexcept;
// The count of significant digits of a (0 for zero), at most `digits`.
std::uint32_t mp_digit_count(const mp_digit *a, std::uint32_t digits) noexcept;
// The count of significant bits of x (0 for zero).
std::uint32_t mp_digit_bits(mp_digit x) noexcept;
// r = b c as two digits, r[0] the low one.
void mp_digit_mul(mp_digit r[2], mp_digit b, mp_digit c) noexcept;
// q = the two-digit b (b[0] low) divided by c, for b[1] < c (so that the
// quotient fits in a digit).
void mp_digit_div(mp_digit *q, const mp_digit b[2], mp_digit c) noexcept;
// a = b + c d over `digits` digits, returns the carry digit; a may be b.
// A zero c returns 0 at once and leaves a as it is (a should be b then).
mp_digit mp_add_digit_mul(mp_digit *a, const mp_digit *b, mp_digit c, const mp_digit *d, std::uint32_t digits) noexcept;
// a = b - c d over `digits` digits, returns the borrow digit; a may be b.
// A zero c returns 0 at once and leaves a as it is (a should be b then).
mp_digit mp_sub_digit_mul(mp_digit *a, const mp_digit *b, mp_digit c, const mp_digit *d, std::uint32_t digits) noexcept;
// Long division: the QUOTIENT floor(c / d) goes to a (c_digits digits), the
// REMAINDER c mod d to b (d_digits digits).  A zero divisor writes zero to
// both, so that no dividend digit leaks into the remainder; mp_mod and
// mp_mod_mul then give 0.  a and b must not overlap each other; either may
// be the same array as c or d.  c_digits <= 2 MP_MAX_DIGITS.
void mp_div(mp_digit *a, mp_digit *b, const mp_digit *c, std::uint32_t c_digits, const mp_digit *d,
            std::uint32_t d_digits) noexcept;
// a (c_digits digits) = b (b_digits digits) mod c; a may be b or c.
void mp_mod(mp_digit *a, const mp_digit *b, std::uint32_t b_digits, const mp_digit *c, std::uint32_t c_digits) noexcept;
// a = b c mod d, all of `digits` digits; a may be b, c or both (a square).
void mp_mod_mul(mp_digit *a, const mp_digit *b, const mp_digit *c, const mp_digit *d, std::uint32_t digits) noexcept;
// a (d_digits digits) = b^c mod d for b < d, the exponent c of c_digits
// digits; c = 0 gives 1 (even for d = 1).  a is written last: it may be b, c or d.
void mp_mod_exp(mp_digit *a, const mp_digit *b, const mp_digit *c, std::uint32_t c_digits, const mp_digit *d,
                std::uint32_t d_digits) noexcept;

#endif

#endif
