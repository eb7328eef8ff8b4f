// SPDX-License-Identifier: Apache-2.0
// The master-key cipher: AES-128-CBC with a zero IV under the token's key.
#include "ciphers.h"
#include "records.h"
#include "scope_guard.h"
#include "status.h"
#include "wipe.h"

std::int32_t master_call(bool encrypt, std::uint32_t session, const std::uint8_t *in, std::uint32_t in_len,
                         std::uint8_t *out, std::uint32_t *out_len) {
  if (in == nullptr || out == nullptr || out_len == nullptr || !master_length_ok(in_len)) return kQmcspBadArgument;
  std::lock_guard<std::mutex> lock(g_lock);
  const Session *s = session_find(session);
  if (s == nullptr) return kQmcspBadSession;
  // A fresh CBC chain at every call: the IV is sixteen zero bytes.
  CK_BYTE iv[kQmcspBlock] = {};
  CK_MECHANISM mech = {CKM_AES_CBC, iv, sizeof iv};
  CK_BYTE work[kQmcspMasterMax];
  auto wipe = on_scope_exit([&] { secure_wipe_object(work); });
  return aes_call(*s, encrypt, &mech, s->master_key, in, in_len, out, out_len, work, sizeof work);
}

