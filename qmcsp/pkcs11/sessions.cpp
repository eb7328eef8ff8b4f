// SPDX-License-Identifier: Apache-2.0
// The table of sessions, tokens and modules (sessions.h), and opening and
// closing a session on it.
#include "sessions.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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
std::int32_t acquire_module(const std::string &path, Module **out) {
  P11Module loaded;
  std::string why;
  std::int32_t rc = p11_open_module(path, &loaded, &why);
  if (rc != kQmcspOk) return rc;
  for (auto &m : g_modules) {
    if (m->p11.fl == loaded.fl) {
      // Our earlier load holds the module initialised; drop the extra
      // reference without finalising.
      loaded.initialised_here = false;
      p11_close_module(&loaded);
      *out = m.get();
      return kQmcspOk;
    }
  }
  auto m = std::make_unique<Module>();
  m->p11 = loaded;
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

}  // namespace

std::int32_t session_open(std::uint32_t *session, const char *config_path, const char *pin) {
  std::size_t pin_len = strnlen(pin, kMaxPin + 1);
  if (pin_len == 0 || pin_len > kMaxPin) return kQmcspBadArgument;

  QmcspConfig config;
  std::string why;
  const std::string path = config_resolve_path(config_path, secure_getenv(kQmcspConfEnv));
  if (config_load(path, &config, &why) != kConfigOk) return kQmcspBadConfig;

  std::lock_guard<std::mutex> lock(g_lock);
  if (g_sessions.size() >= kMaxSessions) return kQmcspNoResources;

  Module *module = nullptr;
  std::int32_t rc = acquire_module(config.module, &module);
  if (rc != kQmcspOk) return rc;
  auto release = on_scope_exit([&] { release_module_if_unused(module); });
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;

  CK_SLOT_ID slot = 0;
  rc = p11_find_token(module->p11, TokenName{config.token_label, config.token_uri}, &slot, &why);
  if (rc != kQmcspOk) return rc;

  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  if (fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK) {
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

  rc = token_log_in(module, token, s, pin, pin_len);
  if (rc != kQmcspOk) return rc;
  logged_in = true;

  CK_OBJECT_HANDLE master = CK_INVALID_HANDLE;
  rc = p11_find_master_key(fl, s, config.master_key_label, &master, &why);
  if (rc != kQmcspOk) return rc;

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
