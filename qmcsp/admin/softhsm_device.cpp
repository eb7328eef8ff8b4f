// SPDX-License-Identifier: Apache-2.0
// A SoftHSM2 device in a folder of its own: its configuration file, its
// token folder, the token with both PINs, the master key and the INI file.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "admin_internal.h"
#include "scope_guard.h"
#include "status.h"

namespace {

// Builds a SoftHSM2 token inside one folder and later reads such a folder's settings back.
// Creation checks the device and both PINs before it touches the disk, then writes the
// configuration, points SOFTHSM2_CONF at it and loads the module, in that order. The token's URI
// comes out of make_token and goes on into the master key step and the INI file, which is written
// last. A scope guard undoes a creation that fails midway. The reading side also accepts a folder
// whose INI file names an NSS database instead.
std::string softhsm_conf_text(const std::string &token_dir) {
  return "# SoftHSM2 token store of a device made by qmcsp-admin init.\n"
         "directories.tokendir = " +
         token_dir +
         "\n"
         "objectstore.backend = file\n"
         "log.level = ERROR\n"
         "slots.removable = false\n";
}

// Initialises the first uninitialised token of a freshly loaded SoftHSM2
// module, sets its user PIN and gives back its URI.
std::int32_t make_token(const P11_MODULE &m, const ADMIN_DEVICE &d, const ADMIN_PIN &so_pin, const ADMIN_PIN &user_pin,
                        std::string *uri, std::string *error) {
  CK_FUNCTION_LIST_PTR fl = m.fl;
  CK_SLOT_ID slots[64];
  // In: the room in slots. Out: the number filled in. A module with more than 64 slots answers
  // with an error, not with a shortened list.
  CK_ULONG count = 64;
  CK_RV rv = fl->C_GetSlotList(CK_TRUE, slots, &count);
  if (rv != CKR_OK) return admin_fail(error, "C_GetSlotList failed: " + p11_rv_name(rv));
  bool found = false;
  CK_SLOT_ID slot = 0;
  for (CK_ULONG i = 0; i < count && !found; ++i) {
    CK_TOKEN_INFO info;
    // A slot whose token information cannot be read is passed over like an initialised one; the
    // first blank token wins.
    if (fl->C_GetTokenInfo(slots[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) == 0) {
      slot = slots[i];
      found = true;
    }
  }
  if (!found) return admin_fail(error, "the module offers no free slot for a new token");
  // PKCS#11 labels are fixed fields of 32 bytes, padded with blanks and without a terminating NUL,
  // so the text cannot be passed as it is.
  CK_UTF8CHAR label[32];
  p11_label_field(d.token_label, label);
  // This call sets the SO PIN of the blank token, so the login below must use the same one.
  rv = fl->C_InitToken(slot, admin_pin_ptr(so_pin), so_pin.len, label);
  if (rv != CKR_OK) return admin_fail(error, "C_InitToken failed: " + p11_rv_name(rv));

  // SoftHSM2 gives an initialised token a slot of its own: look it up again.
  std::string why;
  if (p11_find_token(m, d.token_label, &slot, &why) != QMCSP_OK) return admin_fail(error, why);
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  // C_InitPIN works only in a read/write session with the security officer logged in, hence
  // CKF_RW_SESSION and the login that follows.
  rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) return admin_fail(error, "cannot open a session on the new token: " + p11_rv_name(rv));
  auto close = on_scope_exit([&] { fl->C_CloseSession(s); });
  rv = fl->C_Login(s, CKU_SO, admin_pin_ptr(so_pin), so_pin.len);
  if (rv != CKR_OK) return admin_fail(error, "logging in as security officer failed: " + p11_rv_name(rv));
  rv = fl->C_InitPIN(s, admin_pin_ptr(user_pin), user_pin.len);
  // Logs out before rv is looked at, so the officer's login ends on failure too; rv still holds
  // the answer of C_InitPIN.
  fl->C_Logout(s);
  if (rv != CKR_OK) return admin_fail(error, "C_InitPIN failed: " + p11_rv_name(rv));
  *uri = p11_token_uri(m, slot);
  if (uri->empty()) return admin_fail(error, "cannot tell the new token's URI");
  return 0;
}

}  // namespace

// Returns 0 on success and 1 where a step fails, with the reason in error. The steps depend on
// each other: the configuration must exist before the module loads, the token before the master
// key, and the URI before the INI file.
std::int32_t admin_init_softhsm(const std::string &dir, const ADMIN_DEVICE &device, const ADMIN_PIN &so_pin,
                                const ADMIN_PIN &user_pin, ADMIN_INIT_RESULT *result, std::string *error) {
  if (admin_check_device(device, error) != 0) return 1;
  if (admin_check_pin(so_pin, "the SO PIN", error) != 0) return 1;
  if (!admin_pin_fits_library(user_pin)) {
    return admin_fail(error, "the user PIN must be exactly 8 printable ASCII characters (the library sends 8)");
  }
  if (dir.empty()) return admin_fail(error, "no folder given");
  ADMIN_DEVICE made = device;
  // A URI the caller passed in would name some other token; make_token fills in the new one.
  made.token_uri.clear();

  bool made_dir = false;
  std::string root;
  if (admin_device_folder(dir, &root, &made_dir, error) != 0) return 1;
  const std::string conf = root + "/softhsm2.conf";
  const std::string tokens = root + "/tokens";
  const std::string ini = root + "/qmcrypt.ini";
  // Refuses a folder that already holds one of these names. This must come before the guard below
  // is set up, or a refusal would delete the files of an existing device.
  if (admin_folder_is_free(root, {conf, tokens, ini}, error) != 0) return 1;

  // From here on, a failure removes what this call made.
  bool done = false;
  auto undo = on_scope_exit([&] {
    if (!done) admin_remove_made({ini, conf}, {tokens}, root, made_dir);
  });
  if (mkdir(tokens.c_str(), 0700) != 0)
    return admin_fail(error, "cannot create " + tokens + ": " + std::strerror(errno));
  if (admin_write_new_file(conf, softhsm_conf_text(tokens), error) != 0) return 1;
  // SoftHSM2 reads the file that SOFTHSM2_CONF names when it initialises.
  if (setenv("SOFTHSM2_CONF", conf.c_str(), 1) != 0) return admin_fail(error, "cannot set SOFTHSM2_CONF");

  {
    // The block ends the module's use before the master key step, which gets only the device
    // description and not this handle.
    P11_MODULE m;
    std::string why;
    if (admin_open_module(device, &m, &why) != QMCSP_OK) return admin_fail(error, why);
    auto close = on_scope_exit([&] { p11_close_module(&m); });
    if (!m.initialised_here) {
      return admin_fail(error, "the module is already in use in this process; it would not see the new token folder");
    }
    if (make_token(m, device, so_pin, user_pin, &made.token_uri, error) != 0) return 1;
  }
  // From now on the token is named by its URI (its label and serial), so
  // that a second token with the same label is never taken for it.
  if (admin_make_master_key(made, user_pin, error) != 0) return 1;
  // Last step, so the settings file appears only once the token and its key exist.
  if (admin_write_ini(ini, made, error) != 0) return 1;

  // Disarms the guard. A step that can fail has to stay above this line, or its failure would
  // leave a half-made device behind.
  done = true;
  if (result != nullptr) {
    result->dir = root;
    result->softhsm_conf = conf;
    result->ini_path = ini;
    result->token_uri = made.token_uri;
  }
  return 0;
}

// Fills result from a folder made earlier, without loading the module. Here result must not be
// null, unlike in admin_init_softhsm.
std::int32_t admin_device_env(const std::string &dir, ADMIN_INIT_RESULT *result, std::string *error) {
  char real[PATH_MAX];
  if (dir.empty() || realpath(dir.c_str(), real) == nullptr) {
    return admin_fail(error, "cannot find the folder " + dir + ": " + std::strerror(errno));
  }
  const std::string root = real;
  const std::string conf = root + "/softhsm2.conf";
  const std::string ini = root + "/qmcrypt.ini";
  struct stat st;
  // The regular softhsm2.conf decides the kind of device. Without it the INI file must exist and
  // name an nss_db; with it, a missing INI file is reported by config_load.
  const bool softhsm = stat(conf.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!softhsm && stat(ini.c_str(), &st) != 0) {
    return admin_fail(error, root + " holds no device made by qmcsp-admin init (no qmcrypt.ini)");
  }
  QMCSP_CONFIG config;
  std::string why;
  if (config_load(ini, &config, &why) != CONFIG_OK) return admin_fail(error, "the device's settings: " + why);
  if (!softhsm && config.nss_db.empty()) {
    return admin_fail(error, root + " holds no device made by qmcsp-admin init (no softhsm2.conf, no nss_db)");
  }
  result->dir = root;
  result->softhsm_conf = softhsm ? conf : std::string();
  result->nss_db = config.nss_db;
  result->ini_path = ini;
  // config_load accepts exactly one of URI and label, so one is there to show. A label is put in
  // single quotes: dev becomes 'dev'.
  result->token_uri = config.token_uri.empty() ? "'" + config.token_label + "'" : config.token_uri;
  return 0;
}
