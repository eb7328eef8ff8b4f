// SPDX-License-Identifier: Apache-2.0
// Constant-time helpers over limb arrays: conversion from and to the
// big-endian byte fields of the key records, masks of comparisons, sums,
// differences and the plain product.
//
// Contract: the limb and byte counts are public; the values are not.
// Every loop runs over the counts it is given and no branch or address
// depends on a limb's value (ct_decode's and ct_encode's tests are on
// byte and limb counts).  The masks are all ones or zero (rsa/ct.h).
#include "rsa/ct.h"
#include "rsa/mont_kernel.h"

namespace {

// The big-endian limb at p, written out byte by byte so that the compiler
// makes it one load and a byte swap (a loop over the bytes stays a loop).
inline ct_limb load_be(const std::uint8_t *p) noexcept {
#if ORMVALE_CT_LIMB64
  return (ct_limb(p[0]) << 56) | (ct_limb(p[1]) << 48) | (ct_limb(p[2]) << 40) | (ct_limb(p[3]) << 32) |
         (ct_limb(p[4]) << 24) | (ct_limb(p[5]) << 16) | (ct_limb(p[6]) << 8) | ct_limb(p[7]);
#else
  return (ct_limb(p[0]) << 24) | (ct_limb(p[1]) << 16) | (ct_limb(p[2]) << 8) | ct_limb(p[3]);
#endif
}

}  // namespace

void ct_decode(ct_limb *a, std::uint32_t limbs, const std::uint8_t *b, std::uint32_t len) noexcept {
  // Whole limbs from the least significant end, then a shorter top limb,
  // then zeros; bytes beyond the limbs (the most significant) are left out.
  // Every test is on a count.
  std::uint32_t j = 0;
  for (; j < limbs && len - j * CT_LIMB_BYTES >= CT_LIMB_BYTES; ++j) {
    a[j] = load_be(b + (len - (j + 1) * CT_LIMB_BYTES));
  }
  if (j < limbs) {
    const std::uint32_t rest = len - j * CT_LIMB_BYTES;  // below CT_LIMB_BYTES
    ct_limb v = 0;
    for (std::uint32_t t = 0; t < rest; ++t) v = static_cast<ct_limb>((v << 8) | b[t]);
    a[j++] = v;
  }
  for (; j < limbs; ++j) a[j] = 0;
}

void ct_encode(std::uint8_t *b, std::uint32_t len, const ct_limb *a, std::uint32_t limbs) noexcept {
  // From the last byte back, limb by limb; leading zeros where the number
  // is shorter than the field.
  std::uint32_t i = len;
  for (std::uint32_t j = 0; j < limbs && i > 0; ++j) {
    ct_limb v = a[j];
    for (std::uint32_t t = 0; t < CT_LIMB_BYTES && i > 0; ++t) {
      b[--i] = static_cast<std::uint8_t>(v);
      v = static_cast<ct_limb>(v >> 8);
    }
  }
  while (i > 0) b[--i] = 0;
}

std::uint32_t ct_byte_length(const std::uint8_t *b, std::uint32_t len) noexcept {
  std::uint32_t seen = 0;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < len; ++i) {
    seen |= ct_mask_nonzero(static_cast<std::uint32_t>(b[i]));
    count += seen & 1;
  }
  return count;
}

ct_limb ct_is_zero(const ct_limb *a, std::uint32_t limbs) noexcept {
  ct_limb acc = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) acc |= a[j];
  return ct_mask_zero(acc);
}

ct_limb ct_equal(const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb acc = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) acc |= a[j] ^ b[j];
  return ct_mask_zero(acc);
}

ct_limb ct_less(const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb borrow = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) {
    ct_wide s = static_cast<ct_wide>(a[j]) - b[j] - borrow;
    borrow = mont_hi(s) & 1;
  }
  return static_cast<ct_limb>(ct_limb(0) - ct_barrier(borrow));
}

ct_limb ct_add(ct_limb *r, const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb carry = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) {
    ct_wide s = static_cast<ct_wide>(a[j]) + b[j] + carry;
    r[j] = mont_lo(s);
    carry = mont_hi(s);
  }
  return carry;
}

ct_limb ct_sub(ct_limb *r, const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept {
  ct_limb borrow = 0;
  for (std::uint32_t j = 0; j < limbs; ++j) {
    ct_wide s = static_cast<ct_wide>(a[j]) - b[j] - borrow;
    r[j] = mont_lo(s);
    borrow = mont_hi(s) & 1;
  }
  return borrow;
}

void ct_mul(ct_limb *r, const ct_limb *a, std::uint32_t a_limbs, const ct_limb *b, std::uint32_t b_limbs) noexcept {
  for (std::uint32_t j = 0; j < a_limbs + b_limbs; ++j) r[j] = 0;
  for (std::uint32_t i = 0; i < a_limbs; ++i) {
    ct_limb c = 0;
    for (std::uint32_t j = 0; j < b_limbs; ++j) {
      ct_wide s = static_cast<ct_wide>(a[i]) * b[j] + r[i + j] + c;
      r[i + j] = mont_lo(s);
      c = mont_hi(s);
    }
    r[i + b_limbs] = c;
  }
}
