// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "ciphers.h"
#include "status.h"

namespace {

// The caller is the PKCS#11 input parameter's owner; the functions never
// write through it, the C prototypes just lack the const.
CK_BYTE_PTR in_ptr(const std::uint8_t *p) { return const_cast<CK_BYTE_PTR>(p); }

}  // namespace

std::int32_t aes_call(const SESSION &s, bool encrypt, CK_MECHANISM *mech, CK_OBJECT_HANDLE key, const std::uint8_t *in,
                      std::uint32_t in_len, std::uint8_t *out, std::uint32_t *out_len, CK_BYTE *work,
                      std::size_t work_len) {
  CK_FUNCTION_LIST_PTR fl = s.token->module->p11.fl;
  CK_RV rv = encrypt ? fl->C_EncryptInit(s.p11, mech, key) : fl->C_DecryptInit(s.p11, mech, key);
  if (rv == CKR_MECHANISM_INVALID || rv == CKR_MECHANISM_PARAM_INVALID) return QMCSP_MECHANISM_REFUSED;
  if (rv != CKR_OK) return QMCSP_DEVICE_FAILED;
  CK_ULONG n = work_len;
  rv =
      encrypt ? fl->C_Encrypt(s.p11, in_ptr(in), in_len, work, &n) : fl->C_Decrypt(s.p11, in_ptr(in), in_len, work, &n);
  if (rv != CKR_OK || n != in_len) return QMCSP_DEVICE_FAILED;
  std::memcpy(out, work, in_len);
  *out_len = in_len;
  return QMCSP_OK;
}
