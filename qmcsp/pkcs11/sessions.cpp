// SPDX-License-Identifier: Apache-2.0
// The table of sessions, tokens and modules (sessions.h): opening and
// closing a session on it, reopening a lost one, and forgetting the table
// in a child after fork().
#include "sessions.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "login.h"
#include "scope_guard.h"
#include "status.h"
#include "wipe.h"

std::mutex g_lock;

TOKEN::~TOKEN() {
  secure_wipe_object(pin_digest);
  secure_wipe_object(salt);
  secure_wipe_object(pin);
}

namespace {

std::vector<std::unique_ptr<MODULE>> g_modules;
std::vector<std::unique_ptr<TOKEN>> g_tokens;
std::vector<SESSION> g_sessions;
std::uint32_t g_next_handle = 1;
// The modules that the process this one was forked from had initialised,
// still to be settled before this process loads one (sessions.h).
std::vector<CK_FUNCTION_LIST_PTR> g_inherited;

// The table was made by another process: this is a child after fork().
// Its entries are dropped without a call into any module, and without
// releasing the modules' dlopen or p11-kit references (releasing one may
// finalise the module).
void forget_if_forked() {
  if (g_modules.empty() || g_modules.front()->owner == getpid()) return;
  for (auto &m : g_modules) {
    if (m->p11.fl != nullptr && m->p11.initialised_here) g_inherited.push_back(m->p11.fl);
  }
  g_sessions.clear();
  g_tokens.clear();
  g_modules.clear();
}

// Before this process loads a module of its own: an inherited module that
// still answers as initialised did not notice the fork and holds the
// parent's sessions and login in this process's copy of its memory; it is
// finalised here so that loading it initialises it afresh.  One that
// noticed answers CKR_CRYPTOKI_NOT_INITIALIZED and is left alone.
void settle_inherited() {
  for (CK_FUNCTION_LIST_PTR fl : g_inherited) {
    CK_INFO info;
    if (fl->C_GetInfo(&info) == CKR_OK) fl->C_Finalize(nullptr);
  }
  g_inherited.clear();
}

}  // namespace

SESSION *session_find(std::uint32_t handle) {
  forget_if_forked();
  if (handle == 0) return nullptr;
  for (SESSION &s : g_sessions) {
    if (s.handle == handle) return &s;
  }
  return nullptr;
}

namespace {

// Handles count up from 1 and are not reused while open; 0 is never one.
std::uint32_t next_handle() {
  for (;;) {
    std::uint32_t h = g_next_handle++;
    if (g_next_handle == 0) g_next_handle = 1;
    if (h != 0 && session_find(h) == nullptr) return h;
  }
}

// Finalises the module and initialises it again, as a new generation.
// Only a module that this process initialised is finalised: false for one
// that someone else initialised, and when it did not initialise again
// (m->p11.fl is then null until the next try).  The old reference is
// released after the new one is taken, so that the library stays loaded
// in between.
bool reinitialise(MODULE *m) {
  if (m->p11.fl != nullptr && !m->p11.initialised_here) return false;
  ++m->generation;
  P11_MODULE old = m->p11;
  if (old.fl != nullptr) old.fl->C_Finalize(nullptr);
  old.initialised_here = false;
  std::string why;
  const std::int32_t rc = p11_open_module(m->path, &m->p11, &why, m->init_args);
  p11_close_module(&old);
  return rc == QMCSP_OK;
}

// The loaded module for the path, loading it when this is its first use.
// Two settings naming the same module share one entry (dlopen and p11-kit
// hand back the same function list), so the module is finalised exactly
// once.
std::int32_t acquire_module(const std::string &path, const std::string &init_args, MODULE **out) {
  // A module whose initialisation after a lost connection failed is tried
  // again for its own sessions' sake, never loaded beside them.
  for (auto &m : g_modules) {
    if (m->p11.fl == nullptr && m->path == path) {
      if (!reinitialise(m.get())) return QMCSP_MODULE_FAILED;
      *out = m.get();
      return QMCSP_OK;
    }
  }
  P11_MODULE loaded;
  std::string why;
  std::int32_t rc = p11_open_module(path, &loaded, &why, init_args);
  if (rc != QMCSP_OK) return rc;
  for (auto &m : g_modules) {
    if (m->p11.fl == loaded.fl) {
      // Our earlier load holds the module initialised; drop the extra
      // reference without finalising.
      loaded.initialised_here = false;
      p11_close_module(&loaded);
      // The module opened the database of its first settings; settings
      // naming another would silently use that one.
      if (m->init_args != init_args) return QMCSP_MODULE_FAILED;
      *out = m.get();
      return QMCSP_OK;
    }
  }
  // Initialised by someone else in this process: which database it opened
  // cannot be told.
  if (!init_args.empty() && !loaded.initialised_here) {
    p11_close_module(&loaded);
    return QMCSP_MODULE_FAILED;
  }
  auto m = std::make_unique<MODULE>();
  m->p11 = loaded;
  m->path = path;
  m->owner = getpid();
  m->init_args = init_args;
  *out = m.get();
  g_modules.push_back(std::move(m));
  return QMCSP_OK;
}

void release_module_if_unused(MODULE *module) {
  if (module->sessions != 0) return;
  p11_close_module(&module->p11);
  for (auto it = g_modules.begin(); it != g_modules.end(); ++it) {
    if (it->get() == module) {
      g_modules.erase(it);
      return;
    }
  }
}

TOKEN *find_token(const MODULE *module, CK_SLOT_ID slot) {
  for (auto &t : g_tokens) {
    if (t->module == module && t->slot == slot) return t.get();
  }
  return nullptr;
}

void drop_token(TOKEN *token) {
  for (auto it = g_tokens.begin(); it != g_tokens.end(); ++it) {
    if (it->get() == token) {
      g_tokens.erase(it);
      return;
    }
  }
}

// The slot of the configured token in module.  A module that lost its
// server while sessions of ours held it loaded answers nothing until it is
// initialised again.  *transient as for open_once.
std::int32_t find_slot(MODULE *module, const QMCSP_CONFIG &config, CK_SLOT_ID *slot, bool *transient) {
  std::string why;
  const TOKEN_NAME name{config.token_label, config.token_uri};
  std::int32_t rc = p11_find_token(module->p11, name, slot, &why);
  if (rc == QMCSP_DEVICE_FAILED && module->sessions > 0 && reinitialise(module)) {
    rc = p11_find_token(module->p11, name, slot, &why);
  }
  // Not found, or read while rewritten as uninitialised; a slot list the
  // module could not give is no such moment.
  if (rc != QMCSP_OK) *transient = rc == QMCSP_NO_TOKEN;
  return rc;
}

// The token of module's slot, made and listed when it is new.
TOKEN *token_of(MODULE *module, CK_SLOT_ID slot, const QMCSP_CONFIG &config) {
  TOKEN *token = find_token(module, slot);
  if (token != nullptr) return token;
  auto t = std::make_unique<TOKEN>();
  t->module = module;
  t->slot = slot;
  t->label = config.token_label;
  t->uri = config.token_uri;
  token = t.get();
  g_tokens.push_back(std::move(t));
  return token;
}

// Logs the new session s of token in, finds the master key and lists the
// session.  Until the session is in the table, undoes what was done on
// failure: the login (when this session logged the token in) and the
// session.  *transient as for open_once.
std::int32_t log_in_and_list(std::uint32_t *session, MODULE *module, TOKEN *token, CK_SESSION_HANDLE s,
                             const QMCSP_CONFIG &config, const char *pin, std::size_t pin_len, bool *transient) {
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;
  std::string why;
  bool logged_in = false;
  bool done = false;
  const bool logs_in = token->logged_in != module->generation;
  auto undo = on_scope_exit([&] {
    if (done) return;
    if (logged_in && logs_in) {
      fl->C_Logout(s);
      token->logged_in = 0;
    }
    fl->C_CloseSession(s);
    if (token->sessions == 0) drop_token(token);
  });

  CK_RV rv = CKR_OK;
  std::int32_t rc = token_log_in(module, token, s, pin, pin_len, &rv);
  if (rc != QMCSP_OK) {
    *transient = rc == QMCSP_DEVICE_FAILED || session_open_transient(rv);
    return rc;
  }
  logged_in = true;

  CK_OBJECT_HANDLE master = CK_INVALID_HANDLE;
  rc = p11_find_master_key(fl, s, config.master_key_label, &master, &why);
  if (rc != QMCSP_OK) {
    *transient = rc == QMCSP_DEVICE_FAILED;
    return rc;
  }

  SESSION entry;
  entry.handle = next_handle();
  entry.token = token;
  entry.p11 = s;
  entry.master_key = master;
  entry.master_key_label = config.master_key_label;
  entry.generation = module->generation;
  g_sessions.push_back(entry);
  ++token->sessions;
  ++module->sessions;
  done = true;
  *session = entry.handle;
  return QMCSP_OK;
}

// One attempt of session_open with the configuration read.  *transient
// is set when the failure is one that another process's rewrite of the
// token's files causes and a later attempt may not meet.
std::int32_t open_once(std::uint32_t *session, const QMCSP_CONFIG &config, const char *pin, std::size_t pin_len,
                       bool *transient) {
  *transient = false;
  // NSS softoken makes a new, empty database where it finds none: a
  // mistyped or lost folder must not quietly become one.
  if (!config.nss_db.empty() && access((config.nss_db + "/key4.db").c_str(), F_OK) != 0) return QMCSP_MODULE_FAILED;
  std::lock_guard<std::mutex> lock(g_lock);
  forget_if_forked();
  settle_inherited();
  if (g_sessions.size() >= MAX_SESSIONS) return QMCSP_NO_RESOURCES;

  MODULE *module = nullptr;
  std::int32_t rc = acquire_module(config.module, config_module_init_args(config), &module);
  if (rc != QMCSP_OK) return rc;
  auto release = on_scope_exit([&] { release_module_if_unused(module); });

  CK_SLOT_ID slot = 0;
  rc = find_slot(module, config, &slot, transient);
  if (rc != QMCSP_OK) return rc;

  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  CK_RV rv = module->p11.fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    *transient = session_open_transient(rv);
    return QMCSP_DEVICE_FAILED;
  }
  TOKEN *token = token_of(module, slot, config);
  return log_in_and_list(session, module, token, s, config, pin, pin_len, transient);
}

// SoftHSM2's file store rewrites token.object in place at every login, so
// another process's login can make this one's read the token half written:
// not initialised, CKR_GENERAL_ERROR, CKR_USER_PIN_NOT_INITIALIZED.  Such a
// failure is tried again after a jittered, growing pause, for about 2 s in
// all.  A refused PIN or anything else a retry cannot mend is answered at
// once.  A token with an initialisation string (NSS softoken's SQLite
// store) commits each change whole and is not retried.
std::int32_t open_retrying(std::uint32_t *session, const QMCSP_CONFIG &config, const char *pin, std::size_t pin_len) {
  constexpr auto BUDGET = std::chrono::milliseconds(2000);
  const auto deadline = std::chrono::steady_clock::now() + BUDGET;
  std::minstd_rand jitter(static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
  long pause_ms = 10;
  for (;;) {
    bool transient = false;
    std::int32_t rc = open_once(session, config, pin, pin_len, &transient);
    if (rc == QMCSP_OK || !transient || !config.nss_db.empty()) return rc;
    // Half to all of the pause, so that processes that failed together do
    // not try again together.
    const long wait_ms = pause_ms / 2 + static_cast<long>(jitter() % static_cast<unsigned long>(pause_ms / 2 + 1));
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms) > deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    pause_ms = pause_ms * 2 > 400 ? 400 : pause_ms * 2;
  }
}

}  // namespace

bool session_open_transient(CK_RV rv) {
  switch (rv) {
    case CKR_GENERAL_ERROR:
    case CKR_DEVICE_ERROR:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_USER_PIN_NOT_INITIALIZED: return true;
    default: return false;
  }
}

std::int32_t session_open(std::uint32_t *session, const char *config_path, const char *pin) {
  std::size_t pin_len = strnlen(pin, MAX_PIN + 1);
  if (pin_len == 0 || pin_len > MAX_PIN) return QMCSP_BAD_ARGUMENT;

  QMCSP_CONFIG config;
  std::string why;
  const std::string path = config_resolve_path(config_path, secure_getenv(QMCSP_CONF_ENV));
  if (config_load(path, &config, &why) != CONFIG_OK) return QMCSP_BAD_CONFIG;
  return open_retrying(session, config, pin, pin_len);
}

std::int32_t session_close(std::uint32_t *session) {
  std::lock_guard<std::mutex> lock(g_lock);
  SESSION *found = session_find(*session);
  if (found == nullptr) return QMCSP_BAD_SESSION;
  SESSION s = *found;
  g_sessions.erase(g_sessions.begin() + (found - g_sessions.data()));
  TOKEN *token = s.token;
  MODULE *module = token->module;
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;

  --token->sessions;
  // A session of an earlier generation is gone already, and its handle may
  // name another session now: it is not touched.  The token is logged out
  // with its last session of the current generation.
  CK_RV rv = CKR_OK;
  CK_RV close_rv = CKR_OK;
  if (session_current(s)) {
    bool others = false;
    for (const SESSION &o : g_sessions) others = others || (o.token == token && session_current(o));
    if (!others && token->logged_in == module->generation) {
      rv = fl->C_Logout(s.p11);
      token->logged_in = 0;
    }
    close_rv = fl->C_CloseSession(s.p11);
  }
  if (token->sessions == 0) drop_token(token);
  --module->sessions;
  release_module_if_unused(module);
  *session = 0;
  return rv == CKR_OK && close_rv == CKR_OK ? QMCSP_OK : QMCSP_DEVICE_FAILED;
}

bool session_current(const SESSION &s) {
  const MODULE *m = s.token->module;
  return m->p11.fl != nullptr && s.generation == m->generation && s.p11 != CK_INVALID_HANDLE;
}

namespace {

// What a module answers for a session that is gone, or for all of them
// once it lost its token or its server.
bool means_lost(CK_RV rv) {
  switch (rv) {
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_CRYPTOKI_NOT_INITIALIZED: return true;
    default: return false;
  }
}

// What C_Login answers for a PIN that the token refuses.
bool pin_refused(CK_RV rv) {
  switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_EXPIRED:
    case CKR_PIN_LOCKED: return true;
    default: return false;
  }
}

// Opens a fresh PKCS#11 session for s on its token, logs in with the PIN
// kept for this (a token already logged in by this process is accepted as
// it is: the PIN was proven when the session opened) and finds the master
// key again.  The old PKCS#11 session is closed only when close_old says
// the module still knows it.  A kept PIN that the token refuses is wiped
// and never offered again (tokens count wrong PINs and lock the user out):
// without one, only a token that is logged in already is taken, and
// QMCSP_LOGIN_FAILED says that logging in needs a new session's PIN.
std::int32_t reopen(SESSION *s, bool close_old) {
  TOKEN *t = s->token;
  MODULE *m = t->module;
  CK_FUNCTION_LIST_PTR fl = m->p11.fl;
  CK_SLOT_ID slot = 0;
  std::string why;
  if (p11_find_token(m->p11, TOKEN_NAME{t->label, t->uri}, &slot, &why) != QMCSP_OK) return QMCSP_DEVICE_FAILED;
  CK_SESSION_HANDLE fresh = CK_INVALID_HANDLE;
  if (fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &fresh) != CKR_OK) {
    return QMCSP_DEVICE_FAILED;
  }
  bool logged_in_here = false;
  bool done = false;
  auto undo = on_scope_exit([&] {
    if (done) return;
    if (logged_in_here) {
      fl->C_Logout(fresh);
      t->logged_in = 0;
    }
    fl->C_CloseSession(fresh);
  });
  if (t->pin_len != 0) {
    const CK_RV rv = fl->C_Login(fresh, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(t->pin), t->pin_len);
    if (pin_refused(rv)) {
      secure_wipe_object(t->pin);
      t->pin_len = 0;
      t->logged_in = 0;
      return QMCSP_LOGIN_FAILED;
    }
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return QMCSP_DEVICE_FAILED;
    logged_in_here = rv == CKR_OK;
  } else {
    CK_SESSION_INFO info;
    if (fl->C_GetSessionInfo(fresh, &info) != CKR_OK || info.state != CKS_RW_USER_FUNCTIONS) return QMCSP_LOGIN_FAILED;
  }
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (p11_find_master_key(fl, fresh, s->master_key_label, &key, &why) != QMCSP_OK) return QMCSP_DEVICE_FAILED;
  if (close_old && s->p11 != fresh) fl->C_CloseSession(s->p11);
  t->slot = slot;
  t->logged_in = m->generation;
  s->p11 = fresh;
  s->master_key = key;
  s->generation = m->generation;
  done = true;
  return QMCSP_OK;
}

}  // namespace

std::int32_t session_recover(SESSION *s) {
  MODULE *m = s->token->module;
  bool close_old = false;
  if (session_current(*s)) {
    // The call failed: the session's state says whether it was lost or
    // the failure was the call's own.
    CK_FUNCTION_LIST_PTR fl = m->p11.fl;
    CK_SESSION_INFO info;
    const CK_RV rv = fl->C_GetSessionInfo(s->p11, &info);
    if (rv == CKR_OK && info.state == CKS_RW_USER_FUNCTIONS) {
      // Logged in, but perhaps again after a logout, which may have
      // dropped the handles of private objects (SoftHSM2 drops them): the
      // master key's handle says.
      CK_OBJECT_CLASS cls = 0;
      CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
      if (fl->C_GetAttributeValue(s->p11, s->master_key, &a, 1) != CKR_OBJECT_HANDLE_INVALID)
        return QMCSP_DEVICE_FAILED;
    }
    if (rv != CKR_OK && !means_lost(rv)) return QMCSP_DEVICE_FAILED;
    close_old = rv == CKR_OK;  // it stands
    // Logged out for the whole process: a new session logs in with its own
    // PIN rather than proving it against the digest.
    if (close_old && info.state != CKS_RW_USER_FUNCTIONS) s->token->logged_in = 0;
  }
  // First on the module as it is (a closed session, a logged-out token),
  // then on the module initialised again (a lost server: p11-kit-client.so
  // answers every call with CKR_DEVICE_ERROR until then, and one
  // initialised while its server was away lists no slot until it is
  // initialised again).
  bool reinitialised = false;
  if (m->p11.fl == nullptr) {
    if (!reinitialise(m)) return QMCSP_DEVICE_FAILED;
    reinitialised = true;
  }
  // A refused PIN is no lost connection: the module stays as it is.
  const std::int32_t rc = reopen(s, close_old);
  if (rc == QMCSP_OK || rc == QMCSP_LOGIN_FAILED) return rc;
  if (reinitialised || !reinitialise(m)) return QMCSP_DEVICE_FAILED;
  return reopen(s, false);
}
