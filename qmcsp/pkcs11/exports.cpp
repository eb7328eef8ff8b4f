// SPDX-License-Identifier: Apache-2.0
// The device library stand-in: the seven QMCSP_* functions over a PKCS#11
// token.  Each checks its arguments and hands over to one step: sessions
// (sessions.h), key generation (keygen.h) or a cipher (ciphers.h).
//
// No module call may kill the host with SIGPIPE: p11-kit-client.so writes
// to its server's socket, and once the server is gone the write raises
// SIGPIPE, whose default action ends the process.  Each function blocks
// SIGPIPE in the calling thread for its whole run and takes a SIGPIPE that
// became pending meanwhile before it restores the thread's mask; a SIGPIPE
// that was pending already when it was called (blocked by the host) is
// left pending.  The failed write itself reports EPIPE to the module,
// which fails the call.
#include "qmcsp.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <mutex>

#include "ciphers.h"
#include "keygen.h"
#include "records.h"
#include "sessions.h"
#include "status.h"

namespace {

// SIGPIPE blocked in this thread for the guard's life (see above).
class SIGPIPE_BLOCKED {
 public:
  SIGPIPE_BLOCKED() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &saved_) == 0;
    sigset_t pending;
    pending_before_ = blocked_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~SIGPIPE_BLOCKED() {
    if (!blocked_) return;
    sigset_t pending;
    if (!pending_before_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none = {0, 0};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SIGPIPE_BLOCKED(const SIGPIPE_BLOCKED &) = delete;
  SIGPIPE_BLOCKED &operator=(const SIGPIPE_BLOCKED &) = delete;

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool blocked_ = false;
  bool pending_before_ = false;
};

}  // namespace

extern "C" {

QMCSP_API int32_t QMCSP_Init(uint32_t *session, const char *config_path, const char *pin) {
  const SIGPIPE_BLOCKED no_sigpipe;
  if (session == nullptr || config_path == nullptr || pin == nullptr) return QMCSP_BAD_ARGUMENT;
  return session_open(session, config_path, pin);
}

QMCSP_API int32_t QMCSP_End(uint32_t *session) {
  const SIGPIPE_BLOCKED no_sigpipe;
  if (session == nullptr) return QMCSP_BAD_ARGUMENT;
  return session_close(session);
}

QMCSP_API int32_t QMCSP_GenerateRSAKeyPair(uint32_t session, uint32_t reserved, uint32_t modulus_bits,
                                           const uint8_t *public_exponent, uint32_t public_exponent_len,
                                           void *public_key, void *private_key) {
  if (reserved != 0 || modulus_bits != QMCSP_MODULUS_BITS || !exponent_is_f4_le(public_exponent, public_exponent_len) ||
      public_key == nullptr || private_key == nullptr) {
    return QMCSP_BAD_ARGUMENT;
  }
  const SIGPIPE_BLOCKED no_sigpipe;
  std::lock_guard<std::mutex> lock(g_lock);
  SESSION *s = session_find(session);
  if (s == nullptr) return QMCSP_BAD_SESSION;
  // The records are filled only by a generation that succeeded.
  return session_run(s, [&](const SESSION &current) {
    return generate_rsa_key_pair(current, static_cast<RSA_PUBLIC_KEY *>(public_key),
                                 static_cast<RSA_PRIVATE_KEY *>(private_key));
  });
}

QMCSP_API int32_t QMCSP_EncMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  const SIGPIPE_BLOCKED no_sigpipe;
  return master_call(true, session, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_DecMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  const SIGPIPE_BLOCKED no_sigpipe;
  return master_call(false, session, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Encrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  const SIGPIPE_BLOCKED no_sigpipe;
  return ssf33_call(true, session, mode, key, key_len, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Decrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  const SIGPIPE_BLOCKED no_sigpipe;
  return ssf33_call(false, session, mode, key, key_len, in, in_len, out, out_len);
}

}  // extern "C"
