// SPDX-License-Identifier: Apache-2.0
// The master-key cipher: AES-128-CBC with a zero IV under the token's key,
// restarted at every call.
//
// Some modules refuse CKM_AES_CBC while they take CKM_AES_ECB: p11-kit
// 0.24's remoting (p11-kit-client.so) answers CKR_MECHANISM_INVALID for
// CBC with its IV, and lists no CKM_AES_CBC.  There the same CBC is computed
// over ECB on the token, block by block (NIST SP 800-38A, 6.2:
// C_i = E(P_i xor C_i-1), P_i = D(C_i) xor C_i-1, C_0 = IV = 0).  The bytes
// are the same either way and the key never leaves the token; only the
// chaining XOR runs here.  The choice is made at the session's first
// refusal and kept for the session.
#include <cstring>

#include "ciphers.h"
#include "records.h"
#include "scope_guard.h"
#include "status.h"
#include "wipe.h"

namespace {

void xor_block(CK_BYTE *dst, const CK_BYTE *a, const CK_BYTE *b) {
  for (std::uint32_t i = 0; i < QMCSP_BLOCK_LEN; ++i) dst[i] = static_cast<CK_BYTE>(a[i] ^ b[i]);
}

// CBC encryption as one ECB multi-part operation: each block is XORed with
// the previous ciphertext block and enciphered on its own, since the next
// input depends on this output.
std::int32_t ecb_chain_encrypt(const SESSION &s, const std::uint8_t *in, std::uint32_t len, CK_BYTE *work) {
  CK_FUNCTION_LIST_PTR fl = s.token->module->p11.fl;
  CK_MECHANISM mech = {CKM_AES_ECB, nullptr, 0};
  if (fl->C_EncryptInit(s.p11, &mech, s.master_key) != CKR_OK) return QMCSP_DEVICE_FAILED;
  CK_BYTE block[QMCSP_BLOCK_LEN];
  auto wipe = on_scope_exit([&] { secure_wipe_object(block); });
  const CK_BYTE zero[QMCSP_BLOCK_LEN] = {};
  bool ok = true;
  for (std::uint32_t off = 0; ok && off < len; off += QMCSP_BLOCK_LEN) {
    xor_block(block, in + off, off == 0 ? zero : work + off - QMCSP_BLOCK_LEN);
    CK_ULONG n = QMCSP_BLOCK_LEN;
    CK_RV rv = fl->C_EncryptUpdate(s.p11, block, QMCSP_BLOCK_LEN, work + off, &n);
    // A failed update ends the operation in the module; a short one does
    // not, and C_EncryptFinal below ends it.
    if (rv != CKR_OK) return QMCSP_DEVICE_FAILED;
    ok = n == QMCSP_BLOCK_LEN;
  }
  CK_BYTE tail[QMCSP_BLOCK_LEN];
  CK_ULONG n = sizeof tail;
  CK_RV rv = fl->C_EncryptFinal(s.p11, tail, &n);
  return ok && rv == CKR_OK && n == 0 ? QMCSP_OK : QMCSP_DEVICE_FAILED;
}

// CBC decryption: every block deciphered in one ECB call, then each XORed
// with the ciphertext block before it (from the last block down, so that
// the work area may be read and written in place).
std::int32_t ecb_chain_decrypt(const SESSION &s, const std::uint8_t *in, std::uint32_t len, CK_BYTE *work,
                               std::size_t work_len) {
  CK_FUNCTION_LIST_PTR fl = s.token->module->p11.fl;
  CK_MECHANISM mech = {CKM_AES_ECB, nullptr, 0};
  if (fl->C_DecryptInit(s.p11, &mech, s.master_key) != CKR_OK) return QMCSP_DEVICE_FAILED;
  CK_ULONG n = work_len;
  // The PKCS#11 prototype lacks the const; the module does not write there.
  CK_RV rv = fl->C_Decrypt(s.p11, const_cast<CK_BYTE_PTR>(in), len, work, &n);
  if (rv != CKR_OK || n != len) return QMCSP_DEVICE_FAILED;
  for (std::uint32_t off = len - QMCSP_BLOCK_LEN; off > 0; off -= QMCSP_BLOCK_LEN) {
    xor_block(work + off, work + off, in + off - QMCSP_BLOCK_LEN);
  }
  return QMCSP_OK;
}

}  // namespace

std::int32_t master_call(bool encrypt, std::uint32_t session, const std::uint8_t *in, std::uint32_t in_len,
                         std::uint8_t *out, std::uint32_t *out_len) {
  if (in == nullptr || out == nullptr || out_len == nullptr || !master_length_ok(in_len)) return QMCSP_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_lock);
  SESSION *found = session_find(session);
  if (found == nullptr) return QMCSP_BAD_SESSION;
  // Each run starts the chain from the input again and writes out only
  // when it is complete (session_run may run it twice).
  return session_run(found, [&](SESSION &s) {
    CK_BYTE work[QMCSP_MASTER_MAX];
    auto wipe = on_scope_exit([&] { secure_wipe_object(work); });
    if (!s.master_over_ecb) {
      // A fresh CBC chain at every call: the IV is sixteen zero bytes.
      CK_BYTE iv[QMCSP_BLOCK_LEN] = {};
      CK_MECHANISM mech = {CKM_AES_CBC, iv, sizeof iv};
      std::int32_t rc = aes_call(s, encrypt, &mech, s.master_key, in, in_len, out, out_len, work, sizeof work);
      if (rc != QMCSP_MECHANISM_REFUSED) return rc;
      s.master_over_ecb = true;
    }
    std::int32_t rc =
        encrypt ? ecb_chain_encrypt(s, in, in_len, work) : ecb_chain_decrypt(s, in, in_len, work, sizeof work);
    if (rc != QMCSP_OK) return rc;
    std::memcpy(out, work, in_len);
    *out_len = in_len;
    return QMCSP_OK;
  });
}
