// SPDX-License-Identifier: Apache-2.0
// The table of sessions, tokens and modules (sessions.h), and opening and
// closing a session on it.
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

namespace {

std::vector<std::unique_ptr<Module>> g_modules;
std::vector<std::unique_ptr<Token>> g_tokens;
std::vector<Session> g_sessions;
std::uint32_t g_next_handle = 1;

}  // namespace

Session *session_find(std::uint32_t handle) {
  if (handle == 0) return nullptr;
  for (Session &s : g_sessions) {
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

// The loaded module for the path, loading it when this is its first use.
// Two settings naming the same module share one entry (dlopen and p11-kit
// hand back the same function list), so the module is finalised exactly
// once.
std::int32_t acquire_module(const std::string &path, const std::string &init_args, Module **out) {
  P11Module loaded;
  std::string why;
  std::int32_t rc = p11_open_module(path, &loaded, &why, init_args);
  if (rc != kQmcspOk) return rc;
  for (auto &m : g_modules) {
    if (m->p11.fl == loaded.fl) {
      // Our earlier load holds the module initialised; drop the extra
      // reference without finalising.
      loaded.initialised_here = false;
      p11_close_module(&loaded);
      // The module opened the database of its first settings; settings
      // naming another would silently use that one.
      if (m->init_args != init_args) return kQmcspModuleFailed;
      *out = m.get();
      return kQmcspOk;
    }
  }
  // Initialised by someone else in this process: which database it opened
  // cannot be told.
  if (!init_args.empty() && !loaded.initialised_here) {
    p11_close_module(&loaded);
    return kQmcspModuleFailed;
  }
  auto m = std::make_unique<Module>();
  m->p11 = loaded;
  m->init_args = init_args;
  *out = m.get();
  g_modules.push_back(std::move(m));
  return kQmcspOk;
}

void release_module_if_unused(Module *module) {
  if (module->sessions != 0) return;
  p11_close_module(&module->p11);
  for (auto it = g_modules.begin(); it != g_modules.end(); ++it) {
    if (it->get() == module) {
      g_modules.erase(it);
      return;
    }
  }
}

Token *find_token(const Module *module, CK_SLOT_ID slot) {
  for (auto &t : g_tokens) {
    if (t->module == module && t->slot == slot) return t.get();
  }
  return nullptr;
}

void drop_token(Token *token) {
  secure_wipe_object(token->pin_digest);
  secure_wipe_object(token->salt);
  for (auto it = g_tokens.begin(); it != g_tokens.end(); ++it) {
    if (it->get() == token) {
      g_tokens.erase(it);
      return;
    }
  }
}

// One attempt of session_open with the configuration read.  *transient
// is set when the failure is one that another process's rewrite of the
// token's files causes and a later attempt may not meet.
std::int32_t open_once(std::uint32_t *session, const QmcspConfig &config, const char *pin, std::size_t pin_len,
                       bool *transient) {
  *transient = false;
  std::string why;
  // NSS softoken makes a new, empty database where it finds none: a
  // mistyped or lost folder must not quietly become one.
  if (!config.nss_db.empty() && access((config.nss_db + "/key4.db").c_str(), F_OK) != 0) return kQmcspModuleFailed;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_sessions.size() >= kMaxSessions) return kQmcspNoResources;

  Module *module = nullptr;
  std::int32_t rc = acquire_module(config.module, config_module_init_args(config), &module);
  if (rc != kQmcspOk) return rc;
  auto release = on_scope_exit([&] { release_module_if_unused(module); });
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;

  CK_SLOT_ID slot = 0;
  rc = p11_find_token(module->p11, TokenName{config.token_label, config.token_uri}, &slot, &why);
  if (rc != kQmcspOk) {
    // Not found, or read while rewritten as uninitialised; a slot list the
    // module could not give is no such moment.
    *transient = rc == kQmcspNoToken;
    return rc;
  }

  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  CK_RV rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    *transient = session_open_transient(rv);
    return kQmcspDeviceFailed;
  }
  Token *token = find_token(module, slot);
  bool new_token = token == nullptr;
  if (new_token) {
    auto t = std::make_unique<Token>();
    t->module = module;
    t->slot = slot;
    token = t.get();
    g_tokens.push_back(std::move(t));
  }
  // Until the session is in the table, undo what was done on failure: the
  // login (when this was the token's first session) and the session.
  bool logged_in = false;
  bool done = false;
  auto undo = on_scope_exit([&] {
    if (done) return;
    if (logged_in && token->sessions == 0) fl->C_Logout(s);
    fl->C_CloseSession(s);
    if (token->sessions == 0) drop_token(token);
  });

  rv = CKR_OK;
  rc = token_log_in(module, token, s, pin, pin_len, &rv);
  if (rc != kQmcspOk) {
    *transient = rc == kQmcspDeviceFailed || session_open_transient(rv);
    return rc;
  }
  logged_in = true;

  CK_OBJECT_HANDLE master = CK_INVALID_HANDLE;
  rc = p11_find_master_key(fl, s, config.master_key_label, &master, &why);
  if (rc != kQmcspOk) {
    *transient = rc == kQmcspDeviceFailed;
    return rc;
  }

  Session entry;
  entry.handle = next_handle();
  entry.token = token;
  entry.p11 = s;
  entry.master_key = master;
  g_sessions.push_back(entry);
  ++token->sessions;
  ++module->sessions;
  done = true;
  *session = entry.handle;
  return kQmcspOk;
}

// SoftHSM2's file store rewrites token.object in place at every login, so
// another process's login can make this one's read the token half written:
// not initialised, CKR_GENERAL_ERROR, CKR_USER_PIN_NOT_INITIALIZED.  Such a
// failure is tried again after a jittered, growing pause, for about 2 s in
// all.  A refused PIN or anything else a retry cannot mend is answered at
// once.  A token with an initialisation string (NSS softoken's SQLite
// store) commits each change whole and is not retried.
std::int32_t open_retrying(std::uint32_t *session, const QmcspConfig &config, const char *pin, std::size_t pin_len) {
  constexpr auto kBudget = std::chrono::milliseconds(2000);
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  std::minstd_rand jitter(static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
  long pause_ms = 10;
  for (;;) {
    bool transient = false;
    std::int32_t rc = open_once(session, config, pin, pin_len, &transient);
    if (rc == kQmcspOk || !transient || !config.nss_db.empty()) return rc;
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
  std::size_t pin_len = strnlen(pin, kMaxPin + 1);
  if (pin_len == 0 || pin_len > kMaxPin) return kQmcspBadArgument;

  QmcspConfig config;
  std::string why;
  const std::string path = config_resolve_path(config_path, secure_getenv(kQmcspConfEnv));
  if (config_load(path, &config, &why) != kConfigOk) return kQmcspBadConfig;
  return open_retrying(session, config, pin, pin_len);
}

std::int32_t session_close(std::uint32_t *session) {
  std::lock_guard<std::mutex> lock(g_lock);
  Session *found = session_find(*session);
  if (found == nullptr) return kQmcspBadSession;
  Session s = *found;
  g_sessions.erase(g_sessions.begin() + (found - g_sessions.data()));
  Token *token = s.token;
  Module *module = token->module;
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;

  --token->sessions;
  CK_RV rv = CKR_OK;
  if (token->sessions == 0) {
    rv = fl->C_Logout(s.p11);
    drop_token(token);
  }
  CK_RV close_rv = fl->C_CloseSession(s.p11);
  --module->sessions;
  release_module_if_unused(module);
  *session = 0;
  return rv == CKR_OK && close_rv == CKR_OK ? kQmcspOk : kQmcspDeviceFailed;
}
