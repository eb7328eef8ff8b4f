// SPDX-License-Identifier: Apache-2.0
// The generic portable Montgomery kernel: the loops of
// rsa/mont_kernel_body.h for a limb count given at run time, not unrolled
// (the contract is mont_kernels.cpp's).
#define CT_UNROLL
#include "rsa/mont_kernel_body.h"

MONT_KERNEL mont_generic_kernel() noexcept { return MONT_KERNEL{&mul_k<0>, &sqr_k<0>}; }
