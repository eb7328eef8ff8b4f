// SPDX-License-Identifier: Apache-2.0
// The exponent scans that the exponentiations share (rsa/mont_exp.cpp and
// the 52-bit-digit ones of rsa/mont_ifma_body.h): the window width, a
// window's bits, and square and multiply over a public exponent.  The
// positions and widths are public; a window's value is secret and leaves
// mont_window_at only to be used through masks.
#ifndef ORMVALE_RSA_MONT_WINDOW_H
#define ORMVALE_RSA_MONT_WINDOW_H

#include <cstdint>

#include "rsa/mont_kernel.h"

// The exponent window for n limbs: 4 bits up to 512-bit moduli, where
// scanning a table of 32 entries costs more than the products it saves,
// else CT_WINDOW.  It depends on the public count only.
inline std::uint32_t mont_window_bits(std::uint32_t n) noexcept { return n * MONT_W <= 512 ? 4 : CT_WINDOW; }

// The window of `win` exponent bits starting at bit `pos` of e (e_limbs
// limbs).  The position is public; the value is secret and only ever used
// through masks.
inline ct_limb mont_window_at(const ct_limb *e, std::uint32_t e_limbs, std::uint32_t pos, std::uint32_t win) noexcept {
  const std::uint32_t li = pos / MONT_W;
  const std::uint32_t off = pos % MONT_W;
  ct_limb v = e[li] >> off;
  if (off > MONT_W - win && li + 1 < e_limbs) v |= static_cast<ct_limb>(e[li + 1] << (MONT_W - off));
  return static_cast<ct_limb>(v & ((ct_limb(1) << win) - 1));
}

// The number of significant bits of a (n limbs).  VARIABLE TIME: for
// public or blinded values only.
inline std::uint32_t mont_bit_length(const ct_limb *a, std::uint32_t n) noexcept {
  for (std::uint32_t i = n; i-- > 0;) {
    if (a[i] != 0) {
      std::uint32_t b = MONT_W;
      while (((a[i] >> (b - 1)) & 1) == 0) --b;
      return i * MONT_W + b;
    }
  }
  return 0;
}

// Square and multiply over the bits of a PUBLIC exponent e below its top
// bit (top = mont_bit_length of e): for each, sqr(), then mul() where the
// bit is set.  The caller starts from the base (or from 1 when top is 0).
template <class Sqr, class Mul>
inline void mont_public_ladder(const ct_limb *e, std::uint32_t top, Sqr sqr, Mul mul) noexcept {
  for (std::uint32_t i = top > 0 ? top - 1 : 0; i-- > 0;) {
    sqr();
    if ((e[i / MONT_W] >> (i % MONT_W)) & 1) mul();
  }
}

#endif
