// SPDX-License-Identifier: Apache-2.0
// The token and its master key: a module with one logged-in session, and
// generating the master key on an existing token of any PKCS#11 module (or
// writing the INI file for the one it holds).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "admin_internal.h"
#include "scope_guard.h"
#include "status.h"

// Undoes admin_open_token from whatever point it reached. The session calls go through the
// module's function list, so they come before p11_close_module. The fields are reset at the end,
// so a second call skips the session part.
void admin_close_token(ADMIN_OPENED *o) {
  if (o->module.fl != nullptr && o->session != CK_INVALID_HANDLE) {
    if (o->logged_in) o->module.fl->C_Logout(o->session);
    o->module.fl->C_CloseSession(o->session);
  }
  p11_close_module(&o->module);
  o->session = CK_INVALID_HANDLE;
  o->logged_in = false;
}

// On failure the object is left partly opened: the module may be loaded and a session open. The
// caller therefore has to run admin_close_token in either case, as admin_make_master_key does with
// its guard.
std::int32_t admin_open_token(const ADMIN_DEVICE &d, const ADMIN_PIN &user_pin, ADMIN_OPENED *o, std::string *error) {
  std::string why;
  if (admin_open_module(d, &o->module, &why) != QMCSP_OK) return admin_fail(error, why);
  CK_FUNCTION_LIST_PTR fl = o->module.fl;
  CK_SLOT_ID slot = 0;
  if (p11_find_token(o->module, admin_token_name(d), &slot, &why) != QMCSP_OK) return admin_fail(error, why);
  // PKCS#11 demands CKF_SERIAL_SESSION on every session, and a read-write session is needed to
  // create a key that stays on the token.
  CK_RV rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &o->session);
  if (rv != CKR_OK) return admin_fail(error, "cannot open a session on the token: " + p11_rv_name(rv));
  rv = fl->C_Login(o->session, CKU_USER, admin_pin_ptr(user_pin), user_pin.len);
  if (rv != CKR_OK) return admin_fail(error, "the token refused the user PIN: " + p11_rv_name(rv));
  // Set only after a successful login, so that closing does not log out a session that never
  // logged in.
  o->logged_in = true;
  return 0;
}

std::int32_t admin_make_master_key(const ADMIN_DEVICE &d, const ADMIN_PIN &user_pin, std::string *error,
                                   bool *used_existing) {
  // The guard is set before opening, so a half-opened token is released too.
  ADMIN_OPENED o;
  auto close = on_scope_exit([&] { admin_close_token(&o); });
  if (admin_open_token(d, user_pin, &o, error) != 0) return 1;
  std::string why;
  CK_ULONG count = 0;
  // Counted first because PKCS#11 does not require labels to be unique: generating without looking
  // could leave two keys with the same label.
  if (p11_count_secret_keys(o.module.fl, o.session, d.master_key_label, &count, &why) != QMCSP_OK) {
    return admin_fail(error, why);
  }
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (count != 0) {
    const std::string refused = "; not replacing it (envelopes made under it would no longer open)";
    // A null used_existing means the caller accepts no key at all under the label. With a pointer,
    // a usable key counts as success. It is written only in that case, so the caller has to start
    // it at false.
    if (used_existing == nullptr) {
      return admin_fail(error, "the token already holds a key labelled '" + d.master_key_label + "'" + refused);
    }
    if (p11_find_master_key(o.module.fl, o.session, d.master_key_label, &key, &why) != QMCSP_OK) {
      return admin_fail(error, "the token already holds a key labelled '" + d.master_key_label +
                                   "' that cannot serve as the master key (" + why + ")" + refused);
    }
    *used_existing = true;
    return 0;
  }
  if (p11_generate_master_key(o.module.fl, o.session, d.master_key_label, &key, &why) != QMCSP_OK) {
    return admin_fail(error, why);
  }
  // Read it back the way the library will find it.
  if (p11_find_master_key(o.module.fl, o.session, d.master_key_label, &key, &why) != QMCSP_OK) {
    return admin_fail(error, "the new master key is not usable: " + why);
  }
  return 0;
}

namespace {

// Creates the INI file, empty, before the token is touched: a folder that
// is missing or not writable, or a file that is there already, is found
// before a key is made.  Gives back the open file and its absolute path.
std::int32_t reserve_ini(const std::string &path, int *fd, std::string *ini_path, std::string *error) {
  const std::string untouched = "; nothing was done on the token";
  std::filesystem::path p(path);
  // A path ending in a slash, such as "conf/", has no file name part.
  if (!p.has_filename()) return admin_fail(error, path + " names a folder, not a file" + untouched);
  const std::string parent = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  char real[PATH_MAX];
  // Only the parent is resolved, since realpath fails for a file that does not exist yet. For
  // "qmcrypt.ini" the parent is ".", which gives the current folder's absolute path.
  if (realpath(parent.c_str(), real) == nullptr) {
    // Saved at once, because building the message may change errno.
    const int e = errno;
    if (e == ENOENT) return admin_fail(error, "the folder " + parent + " does not exist" + untouched);
    if (e == ENOTDIR) return admin_fail(error, parent + " is not a folder" + untouched);
    return admin_fail(error, "cannot reach the folder " + parent + ": " + std::strerror(e) + untouched);
  }
  *ini_path = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + p.filename().string();
  *fd = open(ini_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // On success the open descriptor belongs to the caller, who has to close it or hand it on.
  if (*fd >= 0) return 0;
  const int e = errno;
  struct stat st;
  // lstat does not follow links, so a symbolic link under that name is not taken for an empty
  // leftover and gets the plain "already exists" message.
  if (e == EEXIST && lstat(ini_path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    return admin_fail(error, *ini_path + " already exists and is empty (an interrupted run may have left it): " +
                                 "remove it and run again" + untouched);
  }
  if (e == EEXIST) return admin_fail(error, *ini_path + " already exists; not overwriting it" + untouched);
  if (e == ENOTDIR) return admin_fail(error, std::string(real) + " is not a folder" + untouched);
  return admin_fail(error, "cannot create " + *ini_path + ": " + std::strerror(e) + untouched);
}

}  // namespace

std::int32_t admin_create_master_key(const ADMIN_DEVICE &device, const ADMIN_PIN &user_pin, const std::string &ini_path,
                                     ADMIN_MASTER_KEY_RESULT *result, std::string *error) {
  // Checks that need neither the disk nor the token come first, then the INI file, then the key,
  // so each step that is harder to undo waits for the ones before it.
  if (admin_check_device(device, error) != 0) return 1;
  if (user_pin.len == 0) return admin_fail(error, "no user PIN given");
  int fd = -1;
  std::string ini;
  if (reserve_ini(ini_path, &fd, &ini, error) != 0) return 1;
  // Until the settings are in it, a failure removes the reserved file.
  auto unreserve = on_scope_exit([&] {
    // fd also records who owns the file: -1 means there is nothing left to close or remove here.
    if (fd < 0) return;
    close(fd);
    unlink(ini.c_str());
  });
  bool existing = false;
  if (admin_make_master_key(device, user_pin, error, &existing) != 0) return 1;
  // admin_fill_new_file closes the descriptor itself and removes the file when writing fails, so
  // ownership is given up first; otherwise the guard would close it a second time. A key generated
  // just before stays on the token, and the next run finds it as an existing one.
  const int filled = fd;
  fd = -1;
  if (admin_fill_new_file(filled, ini, config_format(admin_config_of(device)), error) != 0) return 1;
  // Optional for the caller and filled in on success alone. The path is the absolute one from
  // reserve_ini, not the argument.
  if (result != nullptr) {
    result->ini_path = ini;
    result->existing = existing;
  }
  return 0;
}
