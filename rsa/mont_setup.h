// SPDX-License-Identifier: Apache-2.0
// The pieces of a modulus's set-up that rsa/mont_ops.cpp (mont_setup,
// constant time) and rsa/mont_public.cpp (mont_setup_public, variable time)
// share, and the public modulus's factor into the 52-bit form.
#ifndef ORMVALE_RSA_MONT_SETUP_H
#define ORMVALE_RSA_MONT_SETUP_H

#include <cstdint>

#include "rsa/mp_mont.h"

// The start of both set-ups: the modulus copied (zero above limbs), rr and
// one cleared, -m^-1 mod 2^W, and the table of the limb count
// (rsa/mont_kernel.h) chosen.  Constant time.
void mont_setup_start(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs) noexcept;
// x = 2 x mod m for x < m over n limbs, in constant time.  t: n scratch
// limbs.
void mont_double_mod(ct_limb *x, const ct_limb *m, std::uint32_t n, ct_limb *t) noexcept;

// x = R'^2 mod m for the 52-bit form of `digits` digits (rsa/mont_ifma.h),
// for a PUBLIC modulus (variable time), from mm's R^2 mod m.
void mont_public_square(ct_limb *x, const MONT_MODULUS *mm, std::uint32_t digits) noexcept;

#endif
