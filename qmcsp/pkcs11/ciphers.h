// SPDX-License-Identifier: Apache-2.0
// The stand-in's ciphers:
//  - master key: AES-128-CBC, IV of zeros, no padding, restarted at every
//    call, under the token's persistent AES key labelled in the INI file
//    (computed over CKM_AES_ECB where the module refuses CKM_AES_CBC);
//  - "SSF33" mode 1: AES-128-ECB under a session key object made from the
//    caller's 16 bytes and destroyed after the call.  This is a stand-in:
//    what it enciphers opens only through it.
#ifndef QMCSP_PKCS11_CIPHERS_H
#define QMCSP_PKCS11_CIPHERS_H

#include <cstddef>
#include <cstdint>

#include "sessions.h"

// QMCSP_EncMsgSystemMasterKeyCur (encrypt) and QMCSP_DecMsgSystemMasterKeyCur.
[[nodiscard]] std::int32_t master_call(bool encrypt, std::uint32_t session, const std::uint8_t *in,
                                       std::uint32_t in_len, std::uint8_t *out, std::uint32_t *out_len);

// QMCSP_SSF33Encrypt (encrypt) and QMCSP_SSF33Decrypt.
[[nodiscard]] std::int32_t ssf33_call(bool encrypt, std::uint32_t session, std::uint32_t mode, const std::uint8_t *key,
                                      std::uint32_t key_len, const std::uint8_t *in, std::uint32_t in_len,
                                      std::uint8_t *out, std::uint32_t *out_len);

// What aes_call answers when the module refuses the mechanism itself
// (CKR_MECHANISM_INVALID, CKR_MECHANISM_PARAM_INVALID) at its start; the
// QMCSP_* functions turn it into QMCSP_DEVICE_FAILED or another road.
constexpr std::int32_t QMCSP_MECHANISM_REFUSED = -1;

// One single-part AES operation of the mechanism under key, through the
// working area so that exactly in_len bytes reach the caller's buffer.
// Returns QMCSP_OK, QMCSP_DEVICE_FAILED or QMCSP_MECHANISM_REFUSED.
[[nodiscard]] std::int32_t aes_call(const SESSION &s, bool encrypt, CK_MECHANISM *mech, CK_OBJECT_HANDLE key,
                                    const std::uint8_t *in, std::uint32_t in_len, std::uint8_t *out,
                                    std::uint32_t *out_len, CK_BYTE *work, std::size_t work_len);

#endif
