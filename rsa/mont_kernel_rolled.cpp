// SPDX-License-Identifier: Apache-2.0
// The portable products of 24 and 32 64-bit limbs (the moduli of 1536 and
// 2048 bits): the loops of rsa/mont_kernel_body.h with the count fixed,
// the column loops kept and each loop over a column's terms unrolled by
// two, with the assembler term on x86-64 (the contract is
// mont_kernels.cpp's).
//
// On processors without BMI2/ADX a public operation takes a product per
// set exponent bit and two for the conversions, beside a square per bit;
// a private one a few products modulo n around its exponentiations, which
// run on the primes' 12 and 16 limbs.  Unrolled in full, the 32-limb
// product would take 43 KiB of text for about a tenth less time, the
// 24-limb one 23 KiB; this loop is a little faster than the generic one.
// The counts of every loop depend on n only, as in every portable kernel.
#include "rsa/mp_mont.h"

#if ORMVALE_CT_LIMB64

#if defined(__GNUC__) && !defined(__clang__)
#define CT_UNROLL _Pragma("GCC unroll 1")
#define CT_UNROLL_TERMS _Pragma("GCC unroll 2")
#else
#define CT_UNROLL
#endif
#define CT_ASM_TERM 1
#include "rsa/mont_kernel_body.h"

mont_mul_fn mont_rolled_mul(std::uint32_t n) noexcept { return n == 24 ? &mul_k<24> : &mul_k<32>; }

#endif
