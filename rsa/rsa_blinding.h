// SPDX-License-Identifier: Apache-2.0
// Blinding of the private-key operation modulo the public n (RSA
// blinding: the exponentiations see c r^e, the result is multiplied by
// r^-1).
//
// r^-1 is found without an inversion that could leak r: u = r s mod n for a
// second random s is uniformly random and independent of r (s never leaves
// the pair's making), so inverting u with the variable-time algorithm
// reveals nothing about r; then r^-1 = u^-1 s.  Every value here is secret
// except n and e; the pair is wiped by its owner.
#ifndef ORMVALE_RSA_RSA_BLINDING_H
#define ORMVALE_RSA_RSA_BLINDING_H

#include <cstdint>

#include "rsa/mp_mont.h"

struct RSA_BLINDING {
  ct_limb rinv[CT_MAX_LIMBS];  // r^-1 R mod n
  ct_limb re[CT_MAX_LIMBS];    // r^e R mod n
};

// Random bytes for one pair: two numbers one limb longer than n, so that
// r mod n and s mod n are uniform to within 2^-W.
constexpr std::uint32_t rsa_blinding_random_len(std::uint32_t nLimbs) { return 2 * (nLimbs + 1) * CT_LIMB_BYTES; }

// Makes the pair for the modulus mn (with R^2 mod n) and the public
// exponent e (eLimbs limbs) from rsa_blinding_random_len(n) random bytes.
// Returns false when r s is not invertible mod n (a blinding value that
// shares a factor with n, or zero): then no pair is made.
[[nodiscard]] bool rsa_blinding_make(RSA_BLINDING *bl, const std::uint8_t *rnd, const ct_limb *e, std::uint32_t eLimbs,
                                     const MONT_MODULUS *mn) noexcept;

// y = c r^e mod n for c < n (plain numbers of n's limb count).
void rsa_blind(ct_limb *y, const ct_limb *c, const RSA_BLINDING *bl, const MONT_MODULUS *mn) noexcept;

// m = m' r^-1 mod n, for the blinded result m' (mLimbs limbs) taken modulo
// 2^(8k) (k the modulus's byte length); then checks m against the public
// data: returns all ones when m^e mod n == c, else zero.  The mask is
// secret until the caller declassifies it.
ct_limb rsa_unblind_check(ct_limb *m, const ct_limb *blinded, std::uint32_t mLimbs, std::uint32_t k,
                          const RSA_BLINDING *bl, const ct_limb *e, std::uint32_t eLimbs, const ct_limb *c,
                          const MONT_MODULUS *mn) noexcept;

#endif
