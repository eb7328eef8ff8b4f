// SPDX-License-Identifier: Apache-2.0
// Blinding of the private-key operation (RSA blinding: the exponentiations
// see c r^e, the result is multiplied by r^-1 mod n), for a record whose
// primes multiply to n and are coprime, so that a number mod n and its
// residues mod p and mod q say the same: r^e and the check are computed
// in the two halves, which are half as long and run as a pair.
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
  ct_limb rep[CT_HALF_LIMBS];  // r^e R mod p, in p's Montgomery form
  ct_limb req[CT_HALF_LIMBS];  // r^e R mod q
};

// Random bytes for one pair: two numbers one limb longer than n, so that
// r mod n and s mod n are uniform to within 2^-W.
constexpr std::uint32_t rsa_blinding_random_len(std::uint32_t n_limbs) { return 2 * (n_limbs + 1) * CT_LIMB_BYTES; }

// Makes the pair for the modulus mn (with R^2 mod n), its primes mp and mq
// (n = p q) and the public exponent e (e_limbs limbs) from
// rsa_blinding_random_len(n) random bytes.  Returns false when r s is not
// invertible mod n (a blinding value that shares a factor with n, or
// zero): then no pair is made.
[[nodiscard]] bool rsa_blinding_make(RSA_BLINDING *bl, const std::uint8_t *rnd, const ct_limb *e, std::uint32_t e_limbs,
                                     const MONT_MODULUS *mn, const MONT_MODULUS *mp, const MONT_MODULUS *mq) noexcept;

// The blinded input's halves in place: cp = c r^e R mod p and cq = c r^e R
// mod q, from c R mod p and c R mod q.
void rsa_blind_halves(ct_limb *cp, ct_limb *cq, const RSA_BLINDING *bl, const MONT_MODULUS *mp,
                      const MONT_MODULUS *mq) noexcept;

// m = x r^-1 mod n (n's limb count) for the blinded result x (x_limbs
// limbs, below n), then checks m against the public data: all ones when
// m^e = c mod p and mod q (so mod n), for the input's halves cp = c R mod p
// and cq = c R mod q, else zero.  The check covers every value that went
// into m, the pair's own included.  The mask is secret until the caller
// declassifies it.
ct_limb rsa_unblind_check(ct_limb *m, const ct_limb *x, std::uint32_t x_limbs, const ct_limb *cp, const ct_limb *cq,
                          const RSA_BLINDING *bl, const ct_limb *e, std::uint32_t e_limbs, const MONT_MODULUS *mn,
                          const MONT_MODULUS *mp, const MONT_MODULUS *mq) noexcept;

#endif
