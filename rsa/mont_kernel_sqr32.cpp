// SPDX-License-Identifier: Apache-2.0
// The portable square of 32 64-bit limbs (the moduli of 2048 bits),
// unrolled in full like those of mont_kernels.cpp, with the assembler term
// on x86-64 (the contract is mont_kernels.cpp's).
//
// It is the kernel of the public operation of 2048-bit moduli on
// processors without BMI2/ADX (a square per exponent bit), where it takes
// most of the time: as loops it would cost a fifth more per square (the
// branch that ends each column's term loops, whose count changes from
// column to column), while the product, taken one to three times per
// public operation, keeps its loops (mont_kernel_rolled.cpp).  With the
// assembler term and fold it is a fifth shorter (35 KiB) and takes about
// an eighth less time than with the double-limb sum.
#include "rsa/mp_mont.h"

#if ORMVALE_CT_LIMB64

#if defined(__GNUC__) && !defined(__clang__)
#define CT_UNROLL _Pragma("GCC unroll 64")
#else
#define CT_UNROLL
#endif
#define CT_ASM_TERM 1
#include "rsa/mont_kernel_body.h"

mont_sqr_fn mont_unrolled_sqr32() noexcept { return &sqr_k<32>; }

#endif
