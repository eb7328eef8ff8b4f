// SPDX-License-Identifier: Apache-2.0
// The RSA private-key operation, blinded and in constant time.
//
// m = c^d mod n by the Chinese remainder theorem from an RSA_PRIVATE_KEY:
//   mP = c^dP mod p,  mQ = c^dQ mod q,
//   h  = (mP - mQ mod p) qInv mod p,  m = mQ + q h,
// exact for either order of the primes, written as k bytes (k = the
// modulus's own length in bytes, big-endian, m taken mod 2^(8k)).  dP, dQ
// and qInv are read over their whole fields.  The exponentiations run over
// as many exponent bits as the prime has 32-bit digits, or over the whole
// field when the exponent has nonzero digits above that (no real key: dP <
// p), so the exponent's own length stays hidden.
//
// Blinding: the exponentiations see c r^e mod n for a fresh random r, and
// the result is multiplied by r^-1 mod n.  The record's publicExponent is
// not otherwise needed and may not match the primes, so the result is
// checked against the public data (m^e = c mod p and mod q, which for
// primes that make up n is m^e mod n == c) before it is given out.  The
// unblinded formula is computed instead, in constant time too, when the
// check fails, when e is not an odd number of at least 3 (no blinding can
// be undone), or when the primes do not make up n (p q != n, or q qInv !=
// 1 mod p: the check in the halves would not stand for one mod n).
// For a record whose CRT fields belong to a key, whatever its
// publicExponent, the result is exactly the formula's (c^d mod n).  For any
// other record the formula's value is given, except with negligible
// probability over r, unless the record was built on purpose from the
// factors so that x -> x^e is not one-to-one: then the check may pass with
// another e-th root of c than the formula's.
//
// Public: the modulus, the public exponent, the byte lengths of the primes
// and of the input, whether each prime's top limb has its top bit set (its
// bit length), and the outcome of the checks that only refuse or select a
// path (the input below the modulus, primes odd and above 1, CRT
// exponents no longer than their primes, the primes making up n, the
// result checking out).  Secret: everything else in the record, the
// input's value, the result.
#ifndef ORMVALE_RSA_RSA_PRIVATE_CT_H
#define ORMVALE_RSA_RSA_PRIVATE_CT_H

#include <cstdint>

#include "qmcsp_key_records.h"
#include "rsa/rsa_key_check.h"
#include "rsa/rsa_status.h"

// The statuses of this path, a type of their own: RSA_CT_ERR_PRIMES is
// no status of the library and never leaves rsa/ (rsa/rsa_private.h takes
// another path for such a record); the others are mapped to RSA_STATUS by
// rsa_status_of below, by the same numbers.
enum class RSA_CT_STATUS : std::int32_t {
  RSA_CT_OK = 0,
  // A prime is even or equal to 1, outside what Montgomery arithmetic can
  // do.  No RSA key has one; the caller decides what to do with such a
  // record.
  RSA_CT_ERR_PRIMES = 1,
  // The input is longer than k bytes or not below the modulus, or the
  // record was refused by rsa_private_shape (RSA_ERR_DATA).
  RSA_CT_ERR_DATA = 1025,
  // The random source of the blinding failed (RSA_ERR_NOT_SEEDED).
  RSA_CT_ERR_NOT_SEEDED = 1032,
};
using enum RSA_CT_STATUS;

// The boundary with the rest of rsa/.  RSA_CT_ERR_PRIMES is handled before
// any mapping (rsa/rsa_private.h); here it is RSA_ERR_DATA, the answer for
// a record that is no RSA key.
constexpr RSA_STATUS rsa_status_of(RSA_CT_STATUS status) noexcept {
  switch (status) {
    case RSA_CT_OK: return RSA_OK;
    case RSA_CT_ERR_NOT_SEEDED: return RSA_ERR_NOT_SEEDED;
    case RSA_CT_ERR_PRIMES:
    case RSA_CT_ERR_DATA: break;
  }
  return RSA_ERR_DATA;
}

// out: room for k bytes; *out_len = k on success.  Returns RSA_CT_OK or one
// of the errors above; nothing is written on failure.
[[nodiscard]] RSA_CT_STATUS rsa_private_ct(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                           std::uint32_t in_len, const RSA_PRIVATE_KEY *key) noexcept;

// The same for a record that passed rsa_private_shape and an input of at
// most k bytes: the checks are not run again.
[[nodiscard]] RSA_CT_STATUS rsa_private_ct_checked(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                                                   std::uint32_t in_len, const RSA_PRIVATE_KEY *key,
                                                   const RSA_PRIVATE_SHAPE *shape) noexcept;

#if defined(ORMVALE_TEST_SEAMS)
// Test builds only.  rsa_private_ct_set_fault makes the next calls flip
// one bit of a value on the blinded path (the blinding factor's p half,
// the blinded input's p half before its power, or r^-1), as a fault would;
// it returns the fault that was set.  rsa_private_ct_last_path tells which
// result the last call gave out.
enum class RSA_CT_FAULT : std::int32_t {
  RSA_CT_FAULT_NONE = 0,
  RSA_CT_FAULT_BLINDING = 1,
  RSA_CT_FAULT_HALF = 2,
  RSA_CT_FAULT_UNBLINDING = 3,
};
using enum RSA_CT_FAULT;
enum class RSA_CT_PATH : std::int32_t {
  RSA_CT_PATH_NONE = 0,
  RSA_CT_PATH_BLINDED = 1,
  RSA_CT_PATH_FORMULA = 2,
};
using enum RSA_CT_PATH;
RSA_CT_FAULT rsa_private_ct_set_fault(RSA_CT_FAULT fault) noexcept;
RSA_CT_PATH rsa_private_ct_last_path() noexcept;
#endif

#endif
