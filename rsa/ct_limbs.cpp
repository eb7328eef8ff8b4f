// SPDX-License-Identifier: Apache-2.0
// Constant-time helpers over limb arrays: conversion from and to the
// big-endian byte fields of the key records, masks of comparisons, sums,
// differences and the plain product.
//
// Contract: the limb and byte counts are public; the values are not.
// Every loop runs over the counts it is given and no branch or address
// depends on a limb's value (ct_decode's only test is on the byte
// position).  The masks are all ones or zero (rsa/ct.h).
#include "rsa/ct.h"
#include "rsa/mont_internal.h"

void ct_decode(ct_limb *a, std::uint32_t limbs, const std::uint8_t *b, std::uint32_t len) noexcept {
  for (std::uint32_t j = 0; j < limbs; ++j) a[j] = 0;
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t pos = len - 1 - i;  // byte significance
    const std::uint32_t li = pos / CT_LIMB_BYTES;
    if (li >= limbs) continue;  // public: only the length decides
    a[li] |= static_cast<ct_limb>(static_cast<ct_limb>(b[i]) << (8 * (pos % CT_LIMB_BYTES)));
  }
}

void ct_encode(std::uint8_t *b, std::uint32_t len, const ct_limb *a, std::uint32_t limbs) noexcept {
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t pos = len - 1 - i;
    const std::uint32_t li = pos / CT_LIMB_BYTES;
    const ct_limb v = li < limbs ? a[li] : 0;
    b[i] = static_cast<std::uint8_t>(v >> (8 * (pos % CT_LIMB_BYTES)));
  }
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

void ct_mul(ct_limb *r, const ct_limb *a, std::uint32_t aLimbs, const ct_limb *b,
            std::uint32_t bLimbs) noexcept {
  for (std::uint32_t j = 0; j < aLimbs + bLimbs; ++j) r[j] = 0;
  for (std::uint32_t i = 0; i < aLimbs; ++i) {
    ct_limb c = 0;
    for (std::uint32_t j = 0; j < bLimbs; ++j) {
      ct_wide s = static_cast<ct_wide>(a[i]) * b[j] + r[i + j] + c;
      r[i + j] = mont_lo(s);
      c = mont_hi(s);
    }
    r[i + bLimbs] = c;
  }
}
