// SPDX-License-Identifier: Apache-2.0
// qmcsp-admin status: whether the module loads, the token is present and
// (given the user PIN) the master key is there.
#include <cstdlib>

#include "admin_internal.h"
#include "scope_guard.h"
#include "status.h"

namespace {

void say(ADMIN_STATUS *status, const std::string &line) { status->lines.push_back(line); }

// A damaged device: what is wrong and the way back.
void damaged(ADMIN_STATUS *status, const std::string &what) {
  say(status, "device: DAMAGED: " + what +
                  "; restore it with qmcsp-admin restore BACKUP (a folder that qmcsp-admin backup made)");
}

// The module line: the module opened into *m, or false with what failed.
bool open_module(const ADMIN_DEVICE &device, P11_MODULE *m, ADMIN_STATUS *status) {
  // A missing database must not be opened: the module would make a new,
  // empty one in its place.
  const std::string damage = admin_store_damage(device, nullptr);
  if (!device.nss_db.empty() && !damage.empty()) {
    say(status, "module: FAILED: the device's database in " + device.nss_db + " is not there whole");
    damaged(status, damage);
    return false;
  }
  std::string why;
  if (admin_open_module(device, m, &why) != QMCSP_OK) {
    say(status, "module: FAILED: " + why);
    if (!device.nss_db.empty()) damaged(status, "the database in " + device.nss_db + " does not open");
    return false;
  }
  CK_INFO info;
  if (m->fl->C_GetInfo(&info) == CKR_OK) {
    say(status, "module: " + device.module + " loads (Cryptoki " + std::to_string(info.cryptokiVersion.major) + "." +
                    std::to_string(info.cryptokiVersion.minor) + ", " + p11_label_text(info.manufacturerID) + ")");
  } else {
    say(status, "module: " + device.module + " loads");
  }
  return true;
}

// The device's token found in *slot, or false with why it was not.
bool find_token(const ADMIN_DEVICE &device, const P11_MODULE &m, CK_SLOT_ID *slot, ADMIN_STATUS *status) {
  std::string why;
  if (p11_find_token(m, admin_token_name(device), slot, &why) == QMCSP_OK) return true;
  // SoftHSM2 finds its tokens through SOFTHSM2_CONF: the usual reason a
  // token made by qmcsp-admin init is not found is a shell without it.
  CK_INFO info;
  const bool softhsm = m.fl->C_GetInfo(&info) == CKR_OK && p11_label_text(info.manufacturerID).rfind("SoftHSM", 0) == 0;
  const char *conf = std::getenv("SOFTHSM2_CONF");
  if (softhsm && (conf == nullptr || conf[0] == '\0')) {
    why +=
        "; SOFTHSM2_CONF is not set, so SoftHSM2 looked in its default token folder: set it to the device's "
        "softhsm2.conf ('qmcsp-admin env DIR' prints it)";
  } else if (softhsm) {
    why += std::string(" among the tokens of SOFTHSM2_CONF=") + conf;
  }
  say(status, "token: FAILED: " + why);
  const std::string damage = admin_store_damage(device, &m);
  if (!device.nss_db.empty()) {
    damaged(status, "the database in " + device.nss_db + " holds no usable token");
  } else if (!damage.empty()) {
    damaged(status, damage);
  }
  return false;
}

// The token and token URI lines; whether the token's user PIN is set.
bool token_pin_set(const ADMIN_DEVICE &device, const P11_MODULE &m, CK_SLOT_ID slot, ADMIN_STATUS *status) {
  CK_TOKEN_INFO t;
  bool pin_set = false;
  std::string serial;
  std::string label = device.token_label;
  if (m.fl->C_GetTokenInfo(slot, &t) == CKR_OK) {
    pin_set = (t.flags & CKF_USER_PIN_INITIALIZED) != 0;
    std::size_t n = sizeof t.serialNumber;
    while (n > 0 && t.serialNumber[n - 1] == ' ') --n;
    serial.assign(reinterpret_cast<const char *>(t.serialNumber), n);
    label = p11_label_text(t.label);
  }
  say(status, "token: '" + label + "' present in slot " + std::to_string(slot) + " (serial " + serial +
                  (pin_set ? ", user PIN set)" : ", user PIN NOT set)"));
  say(status, "token URI: " + p11_token_uri(m, slot));
  // The database of an NSS device got its password when it was made.
  if (!pin_set && !device.nss_db.empty()) damaged(status, "the database in " + device.nss_db + " has no password");
  return pin_set;
}

// The login and master key lines, after a login with the user PIN; whether
// the master key is there and usable.
bool master_key_present(const ADMIN_DEVICE &device, const P11_MODULE &m, CK_SLOT_ID slot, const ADMIN_PIN &user_pin,
                        ADMIN_STATUS *status) {
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  CK_RV rv = m.fl->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    say(status, "login: FAILED: cannot open a session: " + p11_rv_name(rv));
    return false;
  }
  auto close_session = on_scope_exit([&] { m.fl->C_CloseSession(s); });
  rv = m.fl->C_Login(s, CKU_USER, admin_pin_ptr(user_pin), user_pin.len);
  if (rv != CKR_OK) {
    say(status, "login: FAILED: the token refused the user PIN: " + p11_rv_name(rv));
    return false;
  }
  auto logout = on_scope_exit([&] { m.fl->C_Logout(s); });
  say(status, "login: user PIN accepted");
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  MASTER_KEY_ATTRIBUTES attrs;
  std::string why;
  const bool usable = p11_find_master_key(m.fl, s, device.master_key_label, &key, &why, &attrs) == QMCSP_OK;
  const std::string seen = std::string("sensitive: ") + (attrs.sensitive ? "yes" : "no") +
                           ", extractable: " + (attrs.extractable ? "yes" : "no");
  if (!usable) {
    say(status, "master key: FAILED: " + why + (attrs.read ? " (" + seen + ")" : std::string()));
    return false;
  }
  say(status, "master key: '" + device.master_key_label + "' present (AES-128, " + seen + ")");
  return true;
}

}  // namespace

void admin_status(const ADMIN_DEVICE &device, const ADMIN_PIN *user_pin, ADMIN_STATUS *status) {
  status->lines.clear();
  status->ok = false;
  P11_MODULE m;
  if (!open_module(device, &m, status)) return;
  auto close = on_scope_exit([&] { p11_close_module(&m); });
  CK_SLOT_ID slot = 0;
  if (!find_token(device, m, &slot, status)) return;
  if (!token_pin_set(device, m, slot, status)) return;
  if (user_pin == nullptr) {
    say(status, "master key: not checked (it is a private object: give the user PIN with --pin-file)");
    status->ok = true;
    return;
  }
  status->ok = master_key_present(device, m, slot, *user_pin, status);
}
