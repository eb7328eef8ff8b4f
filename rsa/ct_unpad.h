// SPDX-License-Identifier: Apache-2.0
// The PKCS#1 v1.5 type-2 check of a deciphered block (RFC 8017 section
// 7.2.2, step 3), in constant time with respect to the block's content.
#ifndef ORMVALE_RSA_CT_UNPAD_H
#define ORMVALE_RSA_CT_UNPAD_H

#include <cstdint>

// Checks the k-byte block: byte 0 is 0x00, byte 1 is 0x02, the separator is
// the first 0x00 at offset 2 or later, and it stands at offset 10 or later
// (at least 8 nonzero filler bytes); the message after it may be empty.
// Every byte is read once, whatever its value; the verdict is built as a
// mask and given once at the end.  Returns 0 with the message at
// *msg_offset, *msg_len bytes long, or 1025 (RSA_ERR_DATA) with both set to 0.
// The status and the length are public once returned; k is public.
[[nodiscard]] std::int32_t pkcs1_type2_check_ct(const std::uint8_t *block, std::uint32_t k, std::uint32_t *msg_offset,
                                                std::uint32_t *msg_len) noexcept;

#endif
