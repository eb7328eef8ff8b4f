// SPDX-License-Identifier: Apache-2.0
// The stand-in's process state: a table of the open sessions, of the
// tokens they are logged in to and of the modules loaded for them, guarded
// by g_lock.
//
// A module is loaded for its first session and finalised and unloaded with
// its last.  Logging in is per token and per process in PKCS#11, so only
// the first session on a token logs in and only the last one logs out
// (login.h).  Handles count up from 1 and are not reused while open; 0 is
// never one.
#ifndef QMCSP_PKCS11_SESSIONS_H
#define QMCSP_PKCS11_SESSIONS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "p11.h"

constexpr std::size_t kMaxSessions = 64;
constexpr std::size_t kMaxPin = 255;
constexpr CK_ULONG kSaltLen = 16;
constexpr CK_ULONG kDigestLen = 32;

struct Module {
  P11Module p11;
  std::size_t sessions = 0;
  // What C_Initialize got in pReserved (the database of NSS softoken): a
  // loaded module serves settings that name the same database only.
  std::string init_args;
};

struct Token {
  Module *module = nullptr;
  CK_SLOT_ID slot = 0;
  std::size_t sessions = 0;
  CK_BYTE salt[kSaltLen] = {};
  CK_BYTE pin_digest[kDigestLen] = {};
  bool have_digest = false;
};

struct Session {
  std::uint32_t handle = 0;
  Token *token = nullptr;
  CK_SESSION_HANDLE p11 = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE master_key = CK_INVALID_HANDLE;
  // The module refused CKM_AES_CBC: the master-key cipher runs as CBC over
  // CKM_AES_ECB calls (master_cipher.cpp).
  bool master_over_ecb = false;
};

// Taken by every QMCSP_* call that touches the table or a session.
extern std::mutex g_lock;

// The open session with the handle, or null.  g_lock must be held.
[[nodiscard]] Session *session_find(std::uint32_t handle);

// QMCSP_Init after its null checks: reads the configuration, loads the
// module, finds the token, opens a session, logs in and finds the master
// key.  Stores the new handle only on success.  On a token without an
// initialisation string (SoftHSM2's file store, which other processes'
// logins rewrite) the errors such a rewrite causes are retried for up to
// about 2 s (session_open_transient; a missing token counts too).  A module loaded already for another
// database, or initialised by someone else in this process when the
// settings name a database, is refused with kQmcspModuleFailed, and so is
// an nss_db folder that holds no database (key4.db): the module would make
// a new, empty one there.
[[nodiscard]] std::int32_t session_open(std::uint32_t *session, const char *config_path, const char *pin);

// True for the PKCS#11 errors that a token read while another process
// rewrites its files returns, which a later attempt may not meet.
[[nodiscard]] bool session_open_transient(CK_RV rv);

// QMCSP_End after its null check: logs out (the token's last session),
// closes the session, releases the module and zeroes *session.
[[nodiscard]] std::int32_t session_close(std::uint32_t *session);

#endif
