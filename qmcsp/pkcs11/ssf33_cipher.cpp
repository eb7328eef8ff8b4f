// SPDX-License-Identifier: Apache-2.0
// The "SSF33" stand-in: AES-128-ECB under a session object made from the
// caller's key, destroyed after the call.
#include <cstring>

#include "ciphers.h"
#include "records.h"
#include "scope_guard.h"
#include "status.h"
#include "wipe.h"

// Checks the arguments, looks the session up under g_lock, then leaves the key object's making,
// use and destruction to session_run. Only QMCSP_DEVICE_FAILED from the lambda can lead to a
// second run.
std::int32_t ssf33_call(bool encrypt, std::uint32_t session, std::uint32_t mode, const std::uint8_t *key,
                        std::uint32_t key_len, const std::uint8_t *in, std::uint32_t in_len, std::uint8_t *out,
                        std::uint32_t *out_len) {
  if (mode != QMCSP_SSF33_MODE || key == nullptr || key_len != QMCSP_SSF33_KEY_LEN || out_len == nullptr ||
      !ssf33_length_ok(in_len) || (in_len != 0 && (in == nullptr || out == nullptr))) {
    return QMCSP_BAD_ARGUMENT;
  }
  // Held until the return, because found points into the session table, whose entries another
  // thread's open or close could move.
  std::lock_guard<std::mutex> lock(g_lock);
  SESSION *found = session_find(session);
  if (found == nullptr) return QMCSP_BAD_SESSION;
  // Tested after the lookup, so an unknown handle is reported even for empty input; the module is
  // not called.
  if (in_len == 0) {
    *out_len = 0;
    return QMCSP_OK;
  }
  // Each run makes its key object again and destroys it before it returns
  // (session_run may run it twice, on another PKCS#11 session).
  return session_run(found, [&](const SESSION &s) {
    CK_FUNCTION_LIST_PTR fl = s.token->module->p11.fl;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_BYTE value[QMCSP_SSF33_KEY_LEN];
    std::memcpy(value, key, sizeof value);
    auto wipe_value = on_scope_exit([&] { secure_wipe_object(value); });
    // With CKA_TOKEN false the key is a session object, gone with its session at the latest, and
    // it is enabled only for the direction asked for.
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_KEY_TYPE, &type, sizeof type},
        {CKA_TOKEN, &no, sizeof no},
        {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},
        {CKA_EXTRACTABLE, &no, sizeof no},
        {encrypt ? CKA_ENCRYPT : CKA_DECRYPT, &yes, sizeof yes},
        {CKA_VALUE, value, sizeof value},
    };
    CK_OBJECT_HANDLE obj = CK_INVALID_HANDLE;
    if (fl->C_CreateObject(s.p11, tmpl, sizeof tmpl / sizeof tmpl[0], &obj) != CKR_OK) return QMCSP_DEVICE_FAILED;
    // Guards run in reverse order: work is wiped, then the object destroyed, then value wiped,
    // also when aes_call fails.
    auto destroy = on_scope_exit([&] { fl->C_DestroyObject(s.p11, obj); });
    CK_MECHANISM mech = {CKM_AES_ECB, nullptr, 0};
    CK_BYTE work[QMCSP_SSF33_MAX];
    auto wipe_work = on_scope_exit([&] { secure_wipe_object(work); });
    std::int32_t rc = aes_call(s, encrypt, &mech, obj, in, in_len, out, out_len, work, sizeof work);
    // Turned into a device failure, so session_run checks the session in this case too.
    return rc == QMCSP_MECHANISM_REFUSED ? QMCSP_DEVICE_FAILED : rc;
  });
}
