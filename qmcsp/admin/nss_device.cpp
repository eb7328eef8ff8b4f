// SPDX-License-Identifier: Apache-2.0
// An NSS softoken device in a folder of its own: the SQLite database in
// nssdb/, its password (the user PIN), the master key and the INI file.
// The database commits every change as a whole, so a command killed at any
// point leaves it as it was before or after.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "admin_internal.h"
#include "scope_guard.h"
#include "status.h"

namespace {

// A fresh database has no password: the security officer logs in with the
// empty PIN and sets the user PIN, which becomes the database's password.
std::int32_t set_first_password(const P11_MODULE &m, CK_SLOT_ID slot, const ADMIN_PIN &user_pin, std::string *error) {
  CK_FUNCTION_LIST_PTR fl = m.fl;
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  CK_RV rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) return admin_fail(error, "cannot open a session on the new database: " + p11_rv_name(rv));
  auto close = on_scope_exit([&] { fl->C_CloseSession(s); });
  CK_UTF8CHAR empty[1] = {0};
  rv = fl->C_Login(s, CKU_SO, empty, 0);
  if (rv != CKR_OK) return admin_fail(error, "the new database refused the empty SO PIN: " + p11_rv_name(rv));
  rv = fl->C_InitPIN(s, admin_pin_ptr(user_pin), user_pin.len);
  fl->C_Logout(s);
  if (rv != CKR_OK) return admin_fail(error, "C_InitPIN on the new database failed: " + p11_rv_name(rv));
  return 0;
}

// The fallback: certutil -N makes the database with the password read from
// a private file, which is removed again.
std::int32_t certutil_new_database(const std::string &db, const ADMIN_PIN &user_pin, std::string *error) {
  const std::string pw = db + "/.password";
  if (admin_write_new_file(pw, std::string(user_pin.text, user_pin.len) + "\n", error) != 0) return 1;
  auto remove_pw = on_scope_exit([&] { unlink(pw.c_str()); });
  const std::string dir_arg = "sql:" + db;
  pid_t pid = fork();
  if (pid < 0) return admin_fail(error, std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    execlp("certutil", "certutil", "-N", "-d", dir_arg.c_str(), "-f", pw.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return admin_fail(error, WIFEXITED(status) && WEXITSTATUS(status) == 127
                                 ? std::string("certutil is not installed (apt-get install libnss3-tools)")
                                 : "certutil -N -d " + dir_arg + " failed");
  }
  return 0;
}

// The slot of the database's token by its label.  A fresh database's token
// reads as not initialised until it has a password, so p11_find_token (which
// takes initialised tokens only) does not find it yet.
bool database_slot(const P11_MODULE &m, CK_SLOT_ID *slot) {
  CK_SLOT_ID slots[16];
  CK_ULONG count = 16;
  if (m.fl->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) return false;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    if (m.fl->C_GetTokenInfo(slots[i], &info) == CKR_OK && p11_label_text(info.label) == QMCSP_NSS_TOKEN_LABEL) {
      *slot = slots[i];
      return true;
    }
  }
  return false;
}

// Opens the database at made.nss_db (created on first open), sets its
// password and gives back the token's URI.
std::int32_t make_database(ADMIN_DEVICE *made, const ADMIN_PIN &user_pin, std::string *error) {
  std::string why;
  for (int attempt = 0; attempt < 2; ++attempt) {
    P11_MODULE m;
    if (admin_open_module(*made, &m, &why) != QMCSP_OK) return admin_fail(error, why);
    auto close = on_scope_exit([&] { p11_close_module(&m); });
    if (!m.initialised_here) {
      return admin_fail(error, "the module is already in use in this process; it would not open the new database");
    }
    CK_SLOT_ID slot = 0;
    if (!database_slot(m, &slot)) {
      return admin_fail(error, std::string("no token labelled '") + QMCSP_NSS_TOKEN_LABEL + "' (is " + made->module +
                                   " NSS softoken?)");
    }
    CK_TOKEN_INFO info;
    CK_RV rv = m.fl->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) return admin_fail(error, "C_GetTokenInfo failed: " + p11_rv_name(rv));
    if ((info.flags & CKF_USER_PIN_INITIALIZED) == 0) {
      std::string first_error;
      if (attempt == 0 && set_first_password(m, slot, user_pin, &first_error) != 0) {
        p11_close_module(&m);
        if (certutil_new_database(made->nss_db, user_pin, error) != 0) {
          *error = first_error + "; then " + *error;
          return 1;
        }
        continue;  // read the database certutil made
      }
      if (m.fl->C_GetTokenInfo(slot, &info) != CKR_OK || (info.flags & CKF_USER_PIN_INITIALIZED) == 0) {
        return admin_fail(error, "the new database still has no password");
      }
    }
    made->token_uri = p11_token_uri(m, slot);
    if (made->token_uri.empty()) return admin_fail(error, "cannot tell the new token's URI");
    return 0;
  }
  return admin_fail(error, "the database certutil made has no password");
}

}  // namespace

std::int32_t admin_init_nss(const std::string &dir, const ADMIN_DEVICE &device, const ADMIN_PIN &user_pin,
                            ADMIN_INIT_RESULT *result, std::string *error) {
  if (!admin_pin_fits_library(user_pin)) {
    return admin_fail(error, "the user PIN must be exactly 8 printable ASCII characters (the library sends 8)");
  }
  if (dir.empty()) return admin_fail(error, "no folder given");
  bool made_dir = false;
  std::string root;
  if (admin_device_folder(dir, &root, &made_dir, error) != 0) return 1;
  const std::string db = root + "/nssdb";
  const std::string ini = root + "/qmcrypt.ini";
  ADMIN_DEVICE made = device;
  made.token_label = QMCSP_NSS_TOKEN_LABEL;
  made.token_uri.clear();
  made.nss_db = db;
  if (admin_check_device(made, error) != 0) {
    if (made_dir) rmdir(root.c_str());
    return 1;
  }
  if (admin_folder_is_free(root, {db, ini, root + "/softhsm2.conf", root + "/tokens"}, error) != 0) return 1;

  bool done = false;
  auto undo = on_scope_exit([&] {
    if (!done) admin_remove_made({ini}, {db}, root, made_dir);
  });
  if (mkdir(db.c_str(), 0700) != 0) return admin_fail(error, "cannot create " + db + ": " + std::strerror(errno));
  if (make_database(&made, user_pin, error) != 0) return 1;
  if (admin_make_master_key(made, user_pin, error) != 0) return 1;
  if (admin_write_ini(ini, made, error) != 0) return 1;

  done = true;
  if (result != nullptr) {
    result->dir = root;
    result->softhsm_conf.clear();
    result->nss_db = db;
    result->ini_path = ini;
    result->token_uri = made.token_uri;
  }
  return 0;
}
