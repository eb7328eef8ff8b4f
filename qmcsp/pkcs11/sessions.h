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
//
// Lost sessions.  When a call on a session fails and the module says the
// session is gone (a closed session, a module that lost its token or the
// connection to its server: p11-kit-client.so answers CKR_DEVICE_ERROR to
// every call once its server is gone, and keeps doing so after the server
// is back until it is finalised and initialised again), or no longer
// knows its master key's handle (a logout may drop the handles of private
// objects), the session is reopened on the same token and the call is
// made once more from its inputs (session_run).  Reopening initialises the module again when it
// was ours to initialise, finds the token by the name its configuration
// gave, opens a session, logs in and finds the master key by label; the
// QMCSP handle stays.  A module initialised again starts a new generation:
// the sessions and logins of an earlier one are never used again (their
// handles may name other objects now), each of those sessions reopens
// before its next call.  To log in again the token record keeps the PIN
// that logged it in, in this process's memory only, for exactly this use;
// it is wiped when the token's last session closes and never logged.  A
// kept PIN that the token refuses (changed meanwhile) is wiped at once and
// never offered again, since tokens lock a user out after a few wrong
// PINs, and the module is not initialised again for it: the token's
// sessions then fail until a new session logs the token in with its PIN.
//
// After fork().  PKCS#11 leaves a module's state in a child undefined until
// the child calls C_Initialize.  Each module record holds the process id
// that loaded it; the first call in another process (a child) forgets the
// whole inherited table without calling the module for any of it (a
// C_Logout, C_CloseSession or C_Finalize there could reach a server or the
// token state the parent still uses), wiping the PINs kept in it.  The
// parent's handles are then unknown in the child, which gets a failure
// until it opens a session of its own.  Its first QMCSP_Init settles each
// module the parent had initialised before loading one afresh: a module
// that noticed the fork (p11-kit-client.so: C_GetInfo answers
// CKR_CRYPTOKI_NOT_INITIALIZED, and C_Initialize starts it afresh) is left
// as it is; one that did not (SoftHSM2 and NSS softoken answer C_GetInfo,
// and C_Initialize with CKR_CRYPTOKI_ALREADY_INITIALIZED, keeping the
// parent's sessions and login in the child's copy of their memory) is
// finalised in the child, which frees only that copy.  The process id is
// compared at every call rather than reset from a pthread_atfork handler:
// a child of a threaded parent may only make async-signal-safe calls until
// it calls exec, and forgetting the table frees memory.
#ifndef QMCSP_PKCS11_SESSIONS_H
#define QMCSP_PKCS11_SESSIONS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "p11.h"
#include "status.h"

constexpr std::size_t MAX_SESSIONS = 64;
constexpr std::size_t MAX_PIN = 255;
constexpr CK_ULONG SALT_LEN = 16;
constexpr CK_ULONG DIGEST_LEN = 32;

struct MODULE {
  P11_MODULE p11;    // fl is null while an initialisation after a lost connection has failed
  std::string path;  // as the configuration gave it, to load it again
  pid_t owner = 0;   // the process that loaded it
  // Counts the module's initialisations by this process: sessions and
  // logins of an earlier generation are gone.
  std::uint64_t generation = 1;
  std::size_t sessions = 0;
  // What C_Initialize got in pReserved (the database of NSS softoken): a
  // loaded module serves settings that name the same database only.
  std::string init_args;
};

struct TOKEN {
  TOKEN() = default;
  TOKEN(const TOKEN &) = delete;
  TOKEN &operator=(const TOKEN &) = delete;
  // Wipes the PIN, its salt and digest, however the record goes: with the
  // token's last session, forgotten after fork(), or at exit.
  ~TOKEN();

  MODULE *module = nullptr;
  CK_SLOT_ID slot = 0;
  std::size_t sessions = 0;
  CK_BYTE salt[SALT_LEN] = {};
  CK_BYTE pin_digest[DIGEST_LEN] = {};
  bool have_digest = false;
  // The module generation in which this process logged the token in; 0
  // when it is not logged in (now).
  std::uint64_t logged_in = 0;
  // The PIN that logged the token in, to log in again after a lost
  // connection only (see above).
  char pin[MAX_PIN + 1] = {};
  std::size_t pin_len = 0;
  // The name the first session's configuration gave the token, to find it
  // again.
  std::string label;
  std::string uri;
};

struct SESSION {
  std::uint32_t handle = 0;
  TOKEN *token = nullptr;
  CK_SESSION_HANDLE p11 = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE master_key = CK_INVALID_HANDLE;
  std::string master_key_label;
  std::uint64_t generation = 0;  // of the module, when p11 was opened
  // The module refused CKM_AES_CBC: the master-key cipher runs as CBC over
  // CKM_AES_ECB calls (master_cipher.cpp).
  bool master_over_ecb = false;
};

// Taken by every QMCSP_* call that touches the table or a session.
extern std::mutex g_lock;

// The open session with the handle, or null.  g_lock must be held.  In a
// process other than the one that made the table (a child after fork()),
// the table is forgotten first.
[[nodiscard]] SESSION *session_find(std::uint32_t handle);

// QMCSP_Init after its null checks: reads the configuration, loads the
// module, finds the token, opens a session, logs in and finds the master
// key.  Stores the new handle only on success.  On a token without an
// initialisation string (SoftHSM2's file store, which other processes'
// logins rewrite) the errors such a rewrite causes are retried for up to
// about 2 s (session_open_transient; a missing token counts too).  A module loaded already for another
// database, or initialised by someone else in this process when the
// settings name a database, is refused with QMCSP_MODULE_FAILED, and so is
// an nss_db folder that holds no database (key4.db): the module would make
// a new, empty one there.
[[nodiscard]] std::int32_t session_open(std::uint32_t *session, const char *config_path, const char *pin);

// True for the PKCS#11 errors that a token read while another process
// rewrites its files returns, which a later attempt may not meet.
[[nodiscard]] bool session_open_transient(CK_RV rv);

// QMCSP_End after its null check: logs out (the token's last session),
// closes the session, releases the module and zeroes *session.
[[nodiscard]] std::int32_t session_close(std::uint32_t *session);

// Whether the session's PKCS#11 session is of the module's current
// generation.
[[nodiscard]] bool session_current(const SESSION &s);

// After a call on s failed: asks the module whether the session is gone,
// no longer logged in or without its master key's handle, and if so
// reopens it (see above).  Returns
// QMCSP_OK when s holds a fresh session to retry on.  g_lock must be held.
[[nodiscard]] std::int32_t session_recover(SESSION *s);

// Runs op(*s), an operation that starts from its inputs and writes its
// outputs only on success, and once more after session_recover when it
// failed because the session was lost.  A session of an earlier module
// generation is reopened before op first runs.  g_lock must be held.
template <class OP>
[[nodiscard]] std::int32_t session_run(SESSION *s, OP op) {
  if (!session_current(*s) && session_recover(s) != QMCSP_OK) return QMCSP_DEVICE_FAILED;
  std::int32_t rc = op(*s);
  if (rc != QMCSP_DEVICE_FAILED || session_recover(s) != QMCSP_OK) return rc;
  return op(*s);
}

#endif
