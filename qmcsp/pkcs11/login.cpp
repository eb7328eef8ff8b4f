// SPDX-License-Identifier: Apache-2.0
#include "login.h"

#include <cstring>

#include "scope_guard.h"
#include "status.h"
#include "wipe.h"

namespace {

// SHA-256 of salt || pin, computed by the token.
bool pin_digest(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, const CK_BYTE *salt, const char *pin, std::size_t pin_len,
                CK_BYTE out[DIGEST_LEN]) {
  CK_MECHANISM mech = {CKM_SHA256, nullptr, 0};
  if (fl->C_DigestInit(s, &mech) != CKR_OK) return false;
  CK_BYTE buf[SALT_LEN + MAX_PIN];
  std::memcpy(buf, salt, SALT_LEN);
  std::memcpy(buf + SALT_LEN, pin, pin_len);
  // buf holds the PIN in clear, so it is wiped on either return below.
  auto wipe = on_scope_exit([&] { secure_wipe_object(buf); });
  // C_Digest reads n as the room in out and writes back the length it produced; any other length
  // counts as failure.
  CK_ULONG n = DIGEST_LEN;
  return fl->C_Digest(s, buf, SALT_LEN + pin_len, out, &n) == CKR_OK && n == DIGEST_LEN;
}

bool same_bytes(const CK_BYTE *a, const CK_BYTE *b, std::size_t n) {
  // Differences are gathered over all n bytes with no early exit, so the time taken does not show
  // where the first mismatch lies.
  unsigned diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::int32_t token_log_in(MODULE *module, TOKEN *token, CK_SESSION_HANDLE s, const char *pin, std::size_t pin_len,
                          CK_RV *login_rv) {
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;
  if (login_rv != nullptr) *login_rv = CKR_OK;
  if (token->logged_in == module->generation) {
    // With no digest there is nothing to compare with, so even the right PIN is refused here.
    if (!token->have_digest) return QMCSP_LOGIN_FAILED;
    CK_BYTE digest[DIGEST_LEN];
    auto wipe = on_scope_exit([&] { secure_wipe_object(digest); });
    if (!pin_digest(fl, s, token->salt, pin, pin_len, digest)) return QMCSP_DEVICE_FAILED;
    return same_bytes(digest, token->pin_digest, DIGEST_LEN) ? QMCSP_OK : QMCSP_LOGIN_FAILED;
  }
  CK_RV rv = fl->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin)), pin_len);
  if (login_rv != nullptr) *login_rv = rv;
  // Already logged in with no session of ours logged in: someone else in
  // this process logged the token in, and the PIN cannot be checked.
  if (rv != CKR_OK) return QMCSP_LOGIN_FAILED;
  token->logged_in = module->generation;
  // The whole field is wiped first, so a shorter PIN leaves no tail of a longer one behind.
  secure_wipe_object(token->pin);
  std::memcpy(token->pin, pin, pin_len);
  token->pin_len = pin_len;
  // The salt must be filled before it is digested. A failure here does not undo the login; it only
  // leaves later sessions refused above.
  token->have_digest = fl->C_GenerateRandom(s, token->salt, SALT_LEN) == CKR_OK &&
                       pin_digest(fl, s, token->salt, pin, pin_len, token->pin_digest);
  return QMCSP_OK;
}
