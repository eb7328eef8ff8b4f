// SPDX-License-Identifier: Apache-2.0
// The Montgomery files' own headers in one include (not for the rest of
// the library, which calls rsa/mp_mont.h):
//   rsa/mont_kernel.h      the kernels and the table chosen at set-up
//   rsa/mont_window.h      the exponent windows and the public ladder
//   rsa/mont_ifma.h        the 52-bit digits and the IFMA entry points
//   rsa/mont_setup.h       the steps that both set-ups share
//   rsa/mont_test_seams.h  the test seams (ORMVALE_TEST_SEAMS builds)
#ifndef ORMVALE_RSA_MONT_INTERNAL_H
#define ORMVALE_RSA_MONT_INTERNAL_H

#include "rsa/mont_ifma.h"
#include "rsa/mont_kernel.h"
#include "rsa/mont_setup.h"
#include "rsa/mont_test_seams.h"
#include "rsa/mont_window.h"

#endif
