// The device library stand-in: the seven QMCSP_* functions over a PKCS#11
// token.
//
// Process state: a table of the open sessions, of the tokens they are
// logged in to and of the modules loaded for them, guarded by one mutex.
// A module is loaded for its first session and finalised and unloaded with
// its last.  Logging in is per token and per process in PKCS#11, so only
// the first session on a token logs in and only the last one logs out; a
// further session on a token already logged in proves its PIN against a
// salted SHA-256 digest of the PIN that logged in (computed on the token).
//
// The ciphers:
//  - master key: AES-128-CBC, IV of zeros, no padding, restarted at every
//    call, under the token's persistent AES key labelled in the INI file;
//  - "SSF33" mode 1: AES-128-ECB under a session key object made from the
//    caller's 16 bytes and destroyed after the call.  This is a stand-in:
//    what it enciphers opens only through it.
#include "qmcsp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scope_guard.h"
#include "wipe.h"
#include "config.h"
#include "p11.h"
#include "records.h"
#include "status.h"

namespace {

constexpr std::size_t kMaxSessions = 64;
constexpr std::size_t kMaxPin = 255;
constexpr CK_ULONG kSaltLen = 16;
constexpr CK_ULONG kDigestLen = 32;

struct Module {
  P11Module p11;
  std::size_t sessions = 0;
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
};

std::mutex g_lock;
std::vector<std::unique_ptr<Module>> g_modules;
std::vector<std::unique_ptr<Token>> g_tokens;
std::vector<Session> g_sessions;
std::uint32_t g_next_handle = 1;

// The caller is the PKCS#11 input parameter's owner; the functions never
// write through it, the C prototypes just lack the const.
CK_BYTE_PTR in_ptr(const std::uint8_t *p) { return const_cast<CK_BYTE_PTR>(p); }

Session *find_session(std::uint32_t handle) {
  if (handle == 0) return nullptr;
  for (Session &s : g_sessions) {
    if (s.handle == handle) return &s;
  }
  return nullptr;
}

// Handles count up from 1 and are not reused while open; 0 is never one.
std::uint32_t next_handle() {
  for (;;) {
    std::uint32_t h = g_next_handle++;
    if (g_next_handle == 0) g_next_handle = 1;
    if (h != 0 && find_session(h) == nullptr) return h;
  }
}

// The loaded module for the path, loading it when this is its first use.
// Two paths naming the same file share one entry (dlopen hands back the
// same handle), so the module is finalised exactly once.
std::int32_t acquire_module(const std::string &path, Module **out) {
  P11Module loaded;
  std::string why;
  std::int32_t rc = p11_open_module(path, &loaded, &why);
  if (rc != kQmcspOk) return rc;
  for (auto &m : g_modules) {
    if (m->p11.dl == loaded.dl) {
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

// SHA-256 of salt || pin, computed by the token.
bool pin_digest(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, const CK_BYTE *salt, const char *pin,
                std::size_t pin_len, CK_BYTE out[kDigestLen]) {
  CK_MECHANISM mech = {CKM_SHA256, nullptr, 0};
  if (fl->C_DigestInit(s, &mech) != CKR_OK) return false;
  CK_BYTE buf[kSaltLen + kMaxPin];
  std::memcpy(buf, salt, kSaltLen);
  std::memcpy(buf + kSaltLen, pin, pin_len);
  auto wipe = on_scope_exit([&] { secure_wipe_object(buf); });
  CK_ULONG n = kDigestLen;
  return fl->C_Digest(s, buf, kSaltLen + pin_len, out, &n) == CKR_OK && n == kDigestLen;
}

bool same_bytes(const CK_BYTE *a, const CK_BYTE *b, std::size_t n) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

// Logs the new session s in, or checks the PIN against the one that logged
// the token in for the sessions already open on it.
std::int32_t log_in(Module *module, Token *token, CK_SESSION_HANDLE s, const char *pin, std::size_t pin_len) {
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;
  if (token->sessions > 0) {
    if (!token->have_digest) return kQmcspLoginFailed;
    CK_BYTE digest[kDigestLen];
    auto wipe = on_scope_exit([&] { secure_wipe_object(digest); });
    if (!pin_digest(fl, s, token->salt, pin, pin_len, digest)) return kQmcspDeviceFailed;
    return same_bytes(digest, token->pin_digest, kDigestLen) ? kQmcspOk : kQmcspLoginFailed;
  }
  CK_RV rv = fl->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin)), pin_len);
  // Already logged in with no session of ours open: someone else in this
  // process logged the token in, and the PIN cannot be checked.
  if (rv != CKR_OK) return kQmcspLoginFailed;
  token->have_digest = fl->C_GenerateRandom(s, token->salt, kSaltLen) == CKR_OK &&
                       pin_digest(fl, s, token->salt, pin, pin_len, token->pin_digest);
  return kQmcspOk;
}

std::int32_t open_session(std::uint32_t *session, const char *config_path, const char *pin) {
  std::size_t pin_len = strnlen(pin, kMaxPin + 1);
  if (pin_len == 0 || pin_len > kMaxPin) return kQmcspBadArgument;

  QmcspConfig config;
  std::string why;
  const std::string path = config_resolve_path(config_path, std::getenv(kQmcspConfEnv));
  if (config_load(path, &config, &why) != kConfigOk) return kQmcspBadConfig;

  std::lock_guard<std::mutex> lock(g_lock);
  if (g_sessions.size() >= kMaxSessions) return kQmcspNoResources;

  Module *module = nullptr;
  std::int32_t rc = acquire_module(config.module, &module);
  if (rc != kQmcspOk) return rc;
  auto release = on_scope_exit([&] { release_module_if_unused(module); });
  CK_FUNCTION_LIST_PTR fl = module->p11.fl;

  CK_SLOT_ID slot = 0;
  rc = p11_find_token(module->p11, config.token_label, &slot, &why);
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

  rc = log_in(module, token, s, pin, pin_len);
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

std::int32_t close_session(std::uint32_t *session) {
  std::lock_guard<std::mutex> lock(g_lock);
  Session *found = find_session(*session);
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

std::int32_t generate_rsa_key_pair(const Session &s, RSA_PUBLIC_KEY *pub, RSA_PRIVATE_KEY *priv) {
  CK_FUNCTION_LIST_PTR fl = s.token->module->p11.fl;
  CK_ULONG bits = kQmcspModulusBits;
  CK_BYTE f4[] = {0x01, 0x00, 0x01};
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  // Session objects only, and the private one readable: its components are
  // copied into the caller's record and then the objects are destroyed.
  CK_ATTRIBUTE pub_tmpl[] = {
      {CKA_TOKEN, &no, sizeof no},
      {CKA_PRIVATE, &no, sizeof no},
      {CKA_MODULUS_BITS, &bits, sizeof bits},
      {CKA_PUBLIC_EXPONENT, f4, sizeof f4},
      {CKA_ENCRYPT, &yes, sizeof yes},
      {CKA_VERIFY, &yes, sizeof yes},
  };
  CK_ATTRIBUTE priv_tmpl[] = {
      {CKA_TOKEN, &no, sizeof no},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &no, sizeof no},
      {CKA_EXTRACTABLE, &yes, sizeof yes},
      {CKA_DECRYPT, &yes, sizeof yes},
      {CKA_SIGN, &yes, sizeof yes},
  };
  CK_MECHANISM mech = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pub_obj = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE priv_obj = CK_INVALID_HANDLE;
  auto destroy = on_scope_exit([&] {
    if (pub_obj != CK_INVALID_HANDLE) fl->C_DestroyObject(s.p11, pub_obj);
    if (priv_obj != CK_INVALID_HANDLE) fl->C_DestroyObject(s.p11, priv_obj);
  });
  CK_RV rv = fl->C_GenerateKeyPair(s.p11, &mech, pub_tmpl, sizeof pub_tmpl / sizeof pub_tmpl[0], priv_tmpl,
                                   sizeof priv_tmpl / sizeof priv_tmpl[0], &pub_obj, &priv_obj);
  if (rv != CKR_OK) return kQmcspDeviceFailed;

  // Room for every component with leading zero bytes to spare; the private
  // ones are wiped on every path.
  struct Buffers {
    CK_BYTE pub_n[512], pub_e[512];
    CK_BYTE n[512], e[512], d[512], p[256], q[256], dp[256], dq[256], qinv[256];
  } b;
  auto wipe = on_scope_exit([&] { secure_wipe_object(b); });
  CK_ATTRIBUTE pub_attrs[] = {
      {CKA_MODULUS, b.pub_n, sizeof b.pub_n},
      {CKA_PUBLIC_EXPONENT, b.pub_e, sizeof b.pub_e},
  };
  CK_ATTRIBUTE priv_attrs[] = {
      {CKA_MODULUS, b.n, sizeof b.n},           {CKA_PUBLIC_EXPONENT, b.e, sizeof b.e},
      {CKA_PRIVATE_EXPONENT, b.d, sizeof b.d},  {CKA_PRIME_1, b.p, sizeof b.p},
      {CKA_PRIME_2, b.q, sizeof b.q},           {CKA_EXPONENT_1, b.dp, sizeof b.dp},
      {CKA_EXPONENT_2, b.dq, sizeof b.dq},      {CKA_COEFFICIENT, b.qinv, sizeof b.qinv},
  };
  if (fl->C_GetAttributeValue(s.p11, pub_obj, pub_attrs, 2) != CKR_OK) return kQmcspDeviceFailed;
  if (fl->C_GetAttributeValue(s.p11, priv_obj, priv_attrs, 8) != CKR_OK) return kQmcspDeviceFailed;

  auto num = [](const CK_ATTRIBUTE &a) {
    return BeNumber{static_cast<const std::uint8_t *>(a.pValue), static_cast<std::size_t>(a.ulValueLen)};
  };
  RsaComponents c = {num(pub_attrs[0]),  num(pub_attrs[1]),  num(priv_attrs[0]), num(priv_attrs[1]),
                     num(priv_attrs[2]), num(priv_attrs[3]), num(priv_attrs[4]), num(priv_attrs[5]),
                     num(priv_attrs[6]), num(priv_attrs[7])};
  return fill_key_records(c, pub, priv) == 0 ? kQmcspOk : kQmcspDeviceFailed;
}

// One single-part AES operation of the mechanism under key, through a
// working area so that exactly in_len bytes reach the caller's buffer.
std::int32_t aes_call(const Session &s, bool encrypt, CK_MECHANISM *mech, CK_OBJECT_HANDLE key, const std::uint8_t *in,
                      std::uint32_t in_len, std::uint8_t *out, std::uint32_t *out_len, CK_BYTE *work,
                      std::size_t work_len) {
  CK_FUNCTION_LIST_PTR fl = s.token->module->p11.fl;
  CK_RV rv = encrypt ? fl->C_EncryptInit(s.p11, mech, key) : fl->C_DecryptInit(s.p11, mech, key);
  if (rv != CKR_OK) return kQmcspDeviceFailed;
  CK_ULONG n = work_len;
  rv = encrypt ? fl->C_Encrypt(s.p11, in_ptr(in), in_len, work, &n) : fl->C_Decrypt(s.p11, in_ptr(in), in_len, work, &n);
  if (rv != CKR_OK || n != in_len) return kQmcspDeviceFailed;
  std::memcpy(out, work, in_len);
  *out_len = in_len;
  return kQmcspOk;
}

std::int32_t master_call(bool encrypt, std::uint32_t session, const std::uint8_t *in, std::uint32_t in_len,
                         std::uint8_t *out, std::uint32_t *out_len) {
  if (in == nullptr || out == nullptr || out_len == nullptr || !master_length_ok(in_len)) return kQmcspBadArgument;
  std::lock_guard<std::mutex> lock(g_lock);
  const Session *s = find_session(session);
  if (s == nullptr) return kQmcspBadSession;
  // A fresh CBC chain at every call: the IV is sixteen zero bytes.
  CK_BYTE iv[kQmcspBlock] = {};
  CK_MECHANISM mech = {CKM_AES_CBC, iv, sizeof iv};
  CK_BYTE work[kQmcspMasterMax];
  auto wipe = on_scope_exit([&] { secure_wipe_object(work); });
  return aes_call(*s, encrypt, &mech, s->master_key, in, in_len, out, out_len, work, sizeof work);
}

std::int32_t ssf33_call(bool encrypt, std::uint32_t session, std::uint32_t mode, const std::uint8_t *key,
                        std::uint32_t key_len, const std::uint8_t *in, std::uint32_t in_len, std::uint8_t *out,
                        std::uint32_t *out_len) {
  if (mode != kQmcspSsf33Mode || key == nullptr || key_len != kQmcspSsf33KeyLen || out_len == nullptr ||
      !ssf33_length_ok(in_len) || (in_len != 0 && (in == nullptr || out == nullptr))) {
    return kQmcspBadArgument;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  const Session *s = find_session(session);
  if (s == nullptr) return kQmcspBadSession;
  if (in_len == 0) {
    *out_len = 0;
    return kQmcspOk;
  }
  CK_FUNCTION_LIST_PTR fl = s->token->module->p11.fl;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  CK_BYTE value[kQmcspSsf33KeyLen];
  std::memcpy(value, key, sizeof value);
  auto wipe_value = on_scope_exit([&] { secure_wipe_object(value); });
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
  if (fl->C_CreateObject(s->p11, tmpl, sizeof tmpl / sizeof tmpl[0], &obj) != CKR_OK) return kQmcspDeviceFailed;
  auto destroy = on_scope_exit([&] { fl->C_DestroyObject(s->p11, obj); });
  CK_MECHANISM mech = {CKM_AES_ECB, nullptr, 0};
  CK_BYTE work[kQmcspSsf33Max];
  auto wipe_work = on_scope_exit([&] { secure_wipe_object(work); });
  return aes_call(*s, encrypt, &mech, obj, in, in_len, out, out_len, work, sizeof work);
}

}  // namespace

extern "C" {

QMCSP_API int32_t QMCSP_Init(uint32_t *session, const char *config_path, const char *pin) {
  if (session == nullptr || config_path == nullptr || pin == nullptr) return kQmcspBadArgument;
  return open_session(session, config_path, pin);
}

QMCSP_API int32_t QMCSP_End(uint32_t *session) {
  if (session == nullptr) return kQmcspBadArgument;
  return close_session(session);
}

QMCSP_API int32_t QMCSP_GenerateRSAKeyPair(uint32_t session, uint32_t reserved, uint32_t modulus_bits,
                                           const uint8_t *public_exponent, uint32_t public_exponent_len,
                                           void *public_key, void *private_key) {
  if (reserved != 0 || modulus_bits != kQmcspModulusBits || !exponent_is_f4_le(public_exponent, public_exponent_len) ||
      public_key == nullptr || private_key == nullptr) {
    return kQmcspBadArgument;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  const Session *s = find_session(session);
  if (s == nullptr) return kQmcspBadSession;
  return generate_rsa_key_pair(*s, static_cast<RSA_PUBLIC_KEY *>(public_key), static_cast<RSA_PRIVATE_KEY *>(private_key));
}

QMCSP_API int32_t QMCSP_EncMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  return master_call(true, session, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_DecMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  return master_call(false, session, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Encrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  return ssf33_call(true, session, mode, key, key_len, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Decrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  return ssf33_call(false, session, mode, key, key_len, in, in_len, out, out_len);
}

}  // extern "C"
