// SPDX-License-Identifier: Apache-2.0
#include "device_diagnosis.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "bytes.h"
#include "config.h"
#include "device.h"
#include "p11.h"
#include "scope_guard.h"
#include "status.h"

namespace {

// Finds out why C_InitDevice refused by going through the device steps again and reporting the
// first one that fails: load the configuration, load the PKCS#11 module, find the token, open a
// session, log in, find the master key. The result is a failure even when every step passes.
// QMCSP_CONF and ORMVALE_PIN_FILE are read afresh, so they must still be what they were for the
// refused call. Scope guards undo what was opened, in reverse order.
constexpr std::size_t PIN_LENGTH = 8;

// An empty variable counts as unset, the same rule as in check_device_configuration, so both look
// at the same file.
std::string config_path() {
  const char *conf = secure_getenv("QMCSP_CONF");
  return conf != nullptr && *conf != '\0' ? conf : DEFAULT_DEVICE_CONFIG;
}

FAILURE device_failure(const std::string &what) {
  return fail(EXIT_DEVICE, "device", "the device session did not open (C_InitDevice status 1): " + what);
}

// For failures that may pass on a retry, unlike a wrong PIN or a missing key.
FAILURE busy_or_damaged(const std::string &what) {
  return device_failure("the token is busy or damaged (" + what +
                        "); retry, and if it keeps failing run 'qmcsp-admin status' to check the device");
}

// What a refused C_Login means.
FAILURE login_refused(CK_RV rv) {
  const std::string name = p11_rv_name(rv);
  switch (rv) {
    // These four point the user at the PIN file, whereas a locked PIN cannot be mended there and
    // has its own message.
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_EXPIRED: return device_failure("the token refused the PIN in ORMVALE_PIN_FILE (" + name + ")");
    case CKR_PIN_LOCKED:
      return device_failure("the token's user PIN is locked (" + name + "); its security officer must set a new one");
    // A token whose files are being rewritten by another process reads as
    // one without a user PIN, or fails outright.
    case CKR_USER_PIN_NOT_INITIALIZED:
    case CKR_GENERAL_ERROR:
    case CKR_FUNCTION_FAILED:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_MEMORY:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED: return busy_or_damaged("C_Login: " + name);
    // A code not listed is reported by name without advice to retry.
    default: return device_failure("a device error: C_Login returned " + name);
  }
}

// SoftHSM2 finds its tokens through SOFTHSM2_CONF: the usual reason its
// token is not found is a shell without it.
std::string softhsm_hint(const P11_MODULE &m) {
  // Searching backwards from position 0 makes this a prefix test: "SoftHSM" matches at 0, "My
  // SoftHSM" does not match. For another module, or when C_GetInfo fails, the hint is empty and
  // the caller's message stays as it is.
  CK_INFO info;
  if (m.fl->C_GetInfo(&info) != CKR_OK || p11_label_text(info.manufacturerID).rfind("SoftHSM", 0) != 0) return "";
  const char *conf = secure_getenv("SOFTHSM2_CONF");
  if (conf == nullptr || *conf == '\0') {
    return "; SOFTHSM2_CONF is not set, so SoftHSM2 looked in its default token folder ('qmcsp-admin env DIR' "
           "prints the setting)";
  }
  return std::string("; SoftHSM2 looked among the tokens of SOFTHSM2_CONF=") + conf;
}

// The 8 characters of ORMVALE_PIN_FILE, which check_device_configuration
// has already found well formed.
bool read_pin(char (&pin)[PIN_LENGTH]) {
  const char *path = secure_getenv("ORMVALE_PIN_FILE");
  if (path == nullptr) return false;
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  auto closer = on_scope_exit([&] { ::close(fd); });
  // Stops after eight bytes, so a line end stays unread. A file that has since become shorter, say
  // 5 bytes, reaches end of file early and gives false, with pin partly filled.
  std::size_t got = 0;
  while (got < PIN_LENGTH) {
    const ssize_t n = ::read(fd, pin + got, PIN_LENGTH - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FAILURE diagnose_device_refusal() {
  const std::string path = config_path();
  QMCSP_CONFIG config;
  std::string why;
  // Faults in the configuration end with EXIT_CONFIG; failures after this switch end with
  // EXIT_DEVICE.
  switch (config_load(path, &config, &why)) {
    case CONFIG_OK: break;
    case CONFIG_UNTRUSTED: return fail(EXIT_CONFIG, "configuration", "the device configuration is not trusted: " + why);
    case CONFIG_MALFORMED: return fail(EXIT_CONFIG, "configuration", "the device configuration is unusable: " + why);
    default: return fail(EXIT_CONFIG, "configuration", "the device configuration is unreadable: " + why);
  }

  P11_MODULE module;
  if (p11_open_module(config.module, &module, &why, config_module_init_args(config)) != QMCSP_OK) {
    return device_failure("the PKCS#11 module that " + path + " names was not loaded: " + why);
  }
  // Made first, so it runs last: logging out and closing the session still call through fl, which
  // comes from the module.
  auto unload = on_scope_exit([&] { p11_close_module(&module); });
  CK_FUNCTION_LIST_PTR fl = module.fl;

  CK_SLOT_ID slot = 0;
  switch (p11_find_token(module, TOKEN_NAME{config.token_label, config.token_uri}, &slot, &why)) {
    case QMCSP_OK: break;
    case QMCSP_NO_TOKEN: {
      // A token named by its URI with a serial (as qmcsp-admin writes it)
      // existed once: one that reads as uninitialised now may be damaged.
      const std::string damaged = config.token_uri.find("serial=") != std::string::npos
                                      ? "; if it was there before, run 'qmcsp-admin status' to check the device"
                                      : "";
      return device_failure("the token that " + path + " names was not found: " + why + softhsm_hint(module) + damaged);
    }
    default: return busy_or_damaged(why);
  }

  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // PKCS#11 requires CKF_SERIAL_SESSION. Without CKF_RW_SESSION the session is read-only, which is
  // enough to log in and search.
  CK_RV rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return busy_or_damaged("C_OpenSession: " + p11_rv_name(rv));
  auto close_session = on_scope_exit([&] { fl->C_CloseSession(session); });

  char pin[PIN_LENGTH];
  // In place before read_pin, so that a partly read PIN is wiped too.
  auto wipe_pin = on_scope_exit([&] { OPENSSL_cleanse(pin, sizeof pin); });
  if (!read_pin(pin)) return device_failure("the PIN file (ORMVALE_PIN_FILE) could not be read again");
  // C_Login takes a length, so pin needs no terminator.
  rv = fl->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin), PIN_LENGTH);
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return login_refused(rv);
  // In PKCS#11 the login is shared by all sessions of the application with the token. A login that
  // was there already counts as success, but is left alone: logging out here would end it for the
  // other sessions too.
  const bool logged_in_here = rv == CKR_OK;
  auto logout = on_scope_exit([&] {
    if (logged_in_here) fl->C_Logout(session);
  });

  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  // Only the outcome of the search matters; the handle is not used further.
  switch (p11_find_master_key(fl, session, config.master_key_label, &key, &why)) {
    case QMCSP_OK: break;
    case QMCSP_NO_MASTER_KEY:
      return device_failure("the token holds no usable master key: " + why + " (master_key_label in " + path + ")");
    default: return busy_or_damaged(why);
  }
  // Reached when no step failed this time. It is still a failure, because the session that
  // C_InitDevice should have opened is not there.
  return device_failure(
      "every step passed when checked again, so the token was busy for a moment; retry, and if it keeps failing "
      "run 'qmcsp-admin status' to check the device");
}
