// SPDX-License-Identifier: Apache-2.0
// The token and its master key: a module with one logged-in session, and
// generating the master key on an existing token of any PKCS#11 module.
#include <filesystem>

#include "admin_internal.h"
#include "scope_guard.h"
#include "status.h"

void admin_close_token(AdminOpened *o) {
  if (o->module.fl != nullptr && o->session != CK_INVALID_HANDLE) {
    if (o->logged_in) o->module.fl->C_Logout(o->session);
    o->module.fl->C_CloseSession(o->session);
  }
  p11_close_module(&o->module);
  o->session = CK_INVALID_HANDLE;
  o->logged_in = false;
}

std::int32_t admin_open_token(const AdminDevice &d, const AdminPin &user_pin, AdminOpened *o, std::string *error) {
  std::string why;
  if (admin_open_module(d, &o->module, &why) != kQmcspOk) return admin_fail(error, why);
  CK_FUNCTION_LIST_PTR fl = o->module.fl;
  CK_SLOT_ID slot = 0;
  if (p11_find_token(o->module, admin_token_name(d), &slot, &why) != kQmcspOk) return admin_fail(error, why);
  CK_RV rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &o->session);
  if (rv != CKR_OK) return admin_fail(error, "cannot open a session on the token: " + p11_rv_name(rv));
  rv = fl->C_Login(o->session, CKU_USER, admin_pin_ptr(user_pin), user_pin.len);
  if (rv != CKR_OK) return admin_fail(error, "the token refused the user PIN: " + p11_rv_name(rv));
  o->logged_in = true;
  return 0;
}

std::int32_t admin_make_master_key(const AdminDevice &d, const AdminPin &user_pin, std::string *error) {
  AdminOpened o;
  auto close = on_scope_exit([&] { admin_close_token(&o); });
  if (admin_open_token(d, user_pin, &o, error) != 0) return 1;
  std::string why;
  CK_ULONG count = 0;
  if (p11_count_secret_keys(o.module.fl, o.session, d.master_key_label, &count, &why) != kQmcspOk) {
    return admin_fail(error, why);
  }
  if (count != 0) {
    return admin_fail(error, "the token already holds a key labelled '" + d.master_key_label +
                                 "'; not replacing it (envelopes made under it would no longer open)");
  }
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (p11_generate_master_key(o.module.fl, o.session, d.master_key_label, &key, &why) != kQmcspOk) {
    return admin_fail(error, why);
  }
  // Read it back the way the library will find it.
  if (p11_find_master_key(o.module.fl, o.session, d.master_key_label, &key, &why) != kQmcspOk) {
    return admin_fail(error, "the new master key is not usable: " + why);
  }
  return 0;
}

std::int32_t admin_create_master_key(const AdminDevice &device, const AdminPin &user_pin, const std::string &ini_path,
                                     std::string *error) {
  if (admin_check_device(device, error) != 0) return 1;
  if (user_pin.len == 0) return admin_fail(error, "no user PIN given");
  std::error_code ec;
  if (std::filesystem::exists(ini_path, ec)) return admin_fail(error, ini_path + " already exists; not overwriting it");
  if (admin_make_master_key(device, user_pin, error) != 0) return 1;
  return admin_write_ini(ini_path, device, error);
}
