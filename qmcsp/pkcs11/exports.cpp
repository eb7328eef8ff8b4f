// SPDX-License-Identifier: Apache-2.0
// The device library stand-in: the seven QMCSP_* functions over a PKCS#11
// token.  Each checks its arguments and hands over to one step: sessions
// (sessions.h), key generation (keygen.h) or a cipher (ciphers.h).
#include "qmcsp.h"

#include <mutex>

#include "ciphers.h"
#include "keygen.h"
#include "records.h"
#include "sessions.h"
#include "status.h"

extern "C" {

QMCSP_API int32_t QMCSP_Init(uint32_t *session, const char *config_path, const char *pin) {
  if (session == nullptr || config_path == nullptr || pin == nullptr) return kQmcspBadArgument;
  return session_open(session, config_path, pin);
}

QMCSP_API int32_t QMCSP_End(uint32_t *session) {
  if (session == nullptr) return kQmcspBadArgument;
  return session_close(session);
}

QMCSP_API int32_t QMCSP_GenerateRSAKeyPair(uint32_t session, uint32_t reserved, uint32_t modulus_bits,
                                           const uint8_t *public_exponent, uint32_t public_exponent_len,
                                           void *public_key, void *private_key) {
  if (reserved != 0 || modulus_bits != kQmcspModulusBits || !exponent_is_f4_le(public_exponent, public_exponent_len) ||
      public_key == nullptr || private_key == nullptr) {
    return kQmcspBadArgument;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  const Session *s = session_find(session);
  if (s == nullptr) return kQmcspBadSession;
  return generate_rsa_key_pair(*s, static_cast<RSA_PUBLIC_KEY *>(public_key),
                               static_cast<RSA_PRIVATE_KEY *>(private_key));
}

QMCSP_API int32_t QMCSP_EncMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  return master_call(true, session, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_DecMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  return master_call(false, session, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Encrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  return ssf33_call(true, session, mode, key, key_len, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Decrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  return ssf33_call(false, session, mode, key, key_len, in, in_len, out, out_len);
}

}  // extern "C"
