// SPDX-License-Identifier: Apache-2.0
// Constant-time building blocks of the private-key operation.
//
// A mask is a word that is either all ones (true) or all zeros (false); it
// is combined with AND / OR / XOR only, so that secret conditions steer data
// and never the flow of control or a memory address.  ct_barrier hides a
// value from the optimiser, which could otherwise see that a word is 0 or 1
// and turn the masked selection back into a branch.
//
// CT_DECLASSIFY marks a value that the code is about to branch on as public
// by design (a status, a length that is given out anyway, the outcome of a
// check on the key record).  It does nothing in a normal build; the
// constant-time check under valgrind memcheck (tests/rsa_ct/ct_check.cpp)
// builds the library with ORMVALE_CT_VALGRIND so that these values, and only
// these, become defined again.
#ifndef ORMVALE_RSA_CT_H
#define ORMVALE_RSA_CT_H

#include <cstdint>

#if defined(ORMVALE_CT_VALGRIND)
#include <valgrind/memcheck.h>
#define CT_DECLASSIFY(p, n) ((void)VALGRIND_MAKE_MEM_DEFINED((p), (n)))
#else
#define CT_DECLASSIFY(p, n) ((void)(p), (void)(n))
#endif

template <typename T>
inline T ct_barrier(T x) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(x));
#endif
  return x;
}

// All ones when x != 0.
template <typename T>
inline T ct_mask_nonzero(T x) noexcept {
  constexpr unsigned TOP = sizeof(T) * 8 - 1;
  T bit = static_cast<T>((x | static_cast<T>(T(0) - x)) >> TOP);
  return static_cast<T>(T(0) - ct_barrier(bit));
}

template <typename T>
inline T ct_mask_zero(T x) noexcept {
  return static_cast<T>(~ct_mask_nonzero(x));
}

template <typename T>
inline T ct_mask_eq(T a, T b) noexcept {
  return ct_mask_zero(static_cast<T>(a ^ b));
}

// All ones when a < b (unsigned).
template <typename T>
inline T ct_mask_lt(T a, T b) noexcept {
  constexpr unsigned TOP = sizeof(T) * 8 - 1;
  // The borrow of a - b, computed without a wider type.
  T borrow = static_cast<T>(((~a & b) | (~(a ^ b) & static_cast<T>(a - b))) >> TOP);
  return static_cast<T>(T(0) - ct_barrier(borrow));
}

template <typename T>
inline T ct_select(T mask, T a, T b) noexcept {  // mask ? a : b
  return static_cast<T>((a & mask) | (b & static_cast<T>(~mask)));
}

#endif
