// SPDX-License-Identifier: Apache-2.0
// The 52-bit-digit exponentiations: their entry points, and the plain
// scalar code (compiled for the baseline processor) that their two builds
// share: the AVX-512 IFMA one (rsa/mont_ifma_native.cpp) and its portable
// emulation for the tests (rsa/mont_ifma_emulated.cpp, in
// rsa/mont_test_seams.h).
//
// A number below 2^(52 D) is held as D digits of 52 bits in 64-bit lanes,
// least significant first, zero-padded to a whole number of 8-lane
// vectors.  Its Montgomery radix is R' = 2^(52 D), with D chosen so that
// m < R' / 4: products of operands below 2m then stay below 2m without a
// subtraction, and only the last step reduces fully.
#ifndef ORMVALE_RSA_MONT_IFMA_H
#define ORMVALE_RSA_MONT_IFMA_H

#include <cstdint>

#include "rsa/mp_mont.h"

constexpr std::uint32_t IFMA_DIGIT_BITS = 52;
constexpr std::uint64_t IFMA_DIGIT_MASK = (std::uint64_t(1) << IFMA_DIGIT_BITS) - 1;

// The digit count of the public-exponent power for n limbs (16 and 32), 0
// for the counts that have none.
constexpr std::uint32_t ifma_public_digits(std::uint32_t n) { return n == 16 ? 20 : n == 32 ? 40 : 0; }

// d (lanes lanes) = the digits of x (n limbs), zero above them.
void ifma_to_digits(std::uint64_t *d, std::uint32_t lanes, const ct_limb *x, std::uint32_t n) noexcept;

// x (n limbs) = the number whose digit_count normalised digits are d, mod 2^(W n);
// returns the bits above those n limbs.
ct_limb ifma_from_digits(ct_limb *x, std::uint32_t n, const std::uint64_t *d, std::uint32_t digit_count) noexcept;

// x (n limbs) = R'^2 / R mod m, with R = 2^(W n) the radix of mm: the
// factor that takes a number from mm's Montgomery form to the 52-bit one.
// Constant time: one product.
void ifma_entry_factor(ct_limb *x, const MONT_MODULUS *mm, std::uint32_t digit_count) noexcept;

#if ORMVALE_CT_IFMA
struct MONT_OPS;
// Fills ops's 52-bit-digit paths (rsa/mont_kernel.h) for n limbs with the
// AVX-512 IFMA ones: the pair of CRT powers and the pair of public powers
// for 8 and 16 limbs, the public power for 16 and 32 limbs; the others
// stay as they are.  For a processor that has IFMA.
void mont_ifma_paths(std::uint32_t n, MONT_OPS *ops) noexcept;
#endif

#endif
