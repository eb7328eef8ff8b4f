// SPDX-License-Identifier: Apache-2.0
// Logging a session in.  PKCS#11 logs a token in for the whole process: the
// first session on a token logs in with the PIN, and a further session on a
// token already logged in proves its PIN against a salted SHA-256 digest of
// the PIN that logged in (computed on the token).  The PIN that logged in
// is kept in the token record to log in again after a lost connection
// (sessions.h).
#ifndef QMCSP_PKCS11_LOGIN_H
#define QMCSP_PKCS11_LOGIN_H

#include <cstddef>
#include <cstdint>

#include "sessions.h"

// Logs the new session s in, or checks the PIN against the one that logged
// the token in when this process has it logged in in the module's current
// generation.  Returns QMCSP_OK, QMCSP_LOGIN_FAILED or QMCSP_DEVICE_FAILED;
// *login_rv (when not null) gets what C_Login returned, CKR_OK when it was
// not called.
[[nodiscard]] std::int32_t token_log_in(MODULE *module, TOKEN *token, CK_SESSION_HANDLE s, const char *pin,
                                        std::size_t pin_len, CK_RV *login_rv = nullptr);

#endif
