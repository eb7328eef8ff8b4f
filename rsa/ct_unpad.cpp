// SPDX-License-Identifier: Apache-2.0
#include "rsa/ct_unpad.h"

#include "rsa/ct.h"
#include "rsa/rsa_status.h"

namespace {
constexpr std::uint32_t MIN_SEPARATOR = 10;  // 2 header bytes + 8 filler bytes
}  // namespace

std::int32_t pkcs1_type2_check_ct(const std::uint8_t *block, std::uint32_t k, std::uint32_t *msg_offset,
                                  std::uint32_t *msg_len) noexcept {
  std::uint32_t offset = 0;
  std::uint32_t len = 0;
  // The status as a word of the masks' width.
  constexpr std::uint32_t REFUSED = static_cast<std::uint32_t>(RSA_ERR_DATA);
  std::uint32_t status = REFUSED;
  // Too short to hold any valid block: an early exit on the public length.
  if (k > MIN_SEPARATOR) {
    std::uint32_t good =
        ct_mask_eq(static_cast<std::uint32_t>(block[0]), 0u) & ct_mask_eq(static_cast<std::uint32_t>(block[1]), 2u);
    std::uint32_t found = 0;
    std::uint32_t sep = 0;
    for (std::uint32_t i = 2; i < k; ++i) {
      const std::uint32_t zero = ct_mask_zero(static_cast<std::uint32_t>(block[i]));
      sep = ct_select(zero & ~found, i, sep);
      found |= zero;
    }
    good &= found & ~ct_mask_lt(sep, MIN_SEPARATOR);
    offset = ct_select(good, sep + 1, 0u);
    len = ct_select(good, k - sep - 1, 0u);
    status = ct_select(good, 0u, REFUSED);
  }
  // The one answer: public from here on.
  CT_DECLASSIFY(&status, sizeof status);
  CT_DECLASSIFY(&offset, sizeof offset);
  CT_DECLASSIFY(&len, sizeof len);
  *msg_offset = offset;
  *msg_len = len;
  return static_cast<std::int32_t>(status);
}
