// SPDX-License-Identifier: Apache-2.0
#include "device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin.h"
#include "bytes.h"
#include "device_diagnosis.h"
#include "scope_guard.h"
#include "signals.h"
#include "ormvale.h"

namespace {

// Checks the PIN file and the device configuration, then opens and closes the device session
// through C_InitDevice and C_EndDevice. Opening has a fixed order: both files are checked, a token
// override, if one is set, goes into a temporary copy of the configuration that QMCSP_CONF is
// pointed at, and only then is the library called. The override is kept in a file-wide string, so
// it has to be set before the session is opened. A refusal is diagnosed while the copy still
// exists, so the diagnosis reads the same settings as the refused call.
constexpr std::size_t PIN_LENGTH = 8;

std::string mode_text(mode_t mode) {
  // The mask leaves at most four octal digits, so the text and its terminator fit: st_mode 0100644
  // becomes "0644".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

FAILURE check_pin_file() {
  // secure_getenv also returns null in a process with raised privileges, such as a set-user-ID
  // one; the variable then counts as not set.
  const char *path = secure_getenv("ORMVALE_PIN_FILE");
  if (path == nullptr || *path == '\0') {
    return fail(EXIT_CONFIG, "configuration",
                "ORMVALE_PIN_FILE is not set; set it to a file of mode 0600 holding the 8-character device PIN");
  }
  const std::string name = "'" + std::string(path) + "'";
  // As the library opens it: no symbolic link is followed, and a FIFO does
  // not block the open.
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      return fail(EXIT_CONFIG, "configuration",
                  "the PIN file " + name + " (ORMVALE_PIN_FILE) is a symbolic link; name the file itself");
    }
    return fail(EXIT_CONFIG, "configuration",
                "cannot read the PIN file " + name + " (ORMVALE_PIN_FILE): " + std::strerror(errno));
  }
  auto closer = on_scope_exit([&] { ::close(fd); });
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // read below even if the name is given to another one meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(EXIT_CONFIG, "configuration", "the PIN file " + name + " (ORMVALE_PIN_FILE) is not a regular file");
  }
  // The library's rule: no group or other access bits to read or write, and
  // the file belongs to the user the library runs as.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return fail(EXIT_CONFIG, "configuration",
                "the PIN file " + name + " has mode " + mode_text(st.st_mode) +
                    ": group or others may read it; run chmod 600 " + name);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(EXIT_CONFIG, "configuration",
                "the PIN file " + name + " has mode " + mode_text(st.st_mode) +
                    ": group or others may write it; run chmod 600 " + name);
  }
  if (st.st_uid != ::geteuid()) {
    return fail(EXIT_CONFIG, "configuration",
                "the PIN file " + name + " belongs to another user (uid " + std::to_string(st.st_uid) +
                    "); it must be the caller's own");
  }
  // Eight characters, then at most one line end ("\n" or "\r\n").
  unsigned char buf[PIN_LENGTH + 3];
  auto wipe = on_scope_exit([&] { OPENSSL_cleanse(buf, sizeof buf); });
  // The buffer has one byte more than the longest valid content (8 + 2), so a longer file fills
  // all 11 and fails the length test. A read may return less than asked for, hence the loop to end
  // of file or a full buffer.
  std::size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return fail(EXIT_CONFIG, "configuration",
                  "cannot read the PIN file " + name + " (ORMVALE_PIN_FILE): " + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // "12345678" passes with 8 bytes, with "\n" as 9 and with "\r\n" as 10; 9 bytes ending in "\r"
  // fail.
  bool valid = got == PIN_LENGTH || (got == PIN_LENGTH + 1 && buf[PIN_LENGTH] == '\n') ||
               (got == PIN_LENGTH + 2 && buf[PIN_LENGTH] == '\r' && buf[PIN_LENGTH + 1] == '\n');
  // Only the eight PIN bytes are tested, not the line end; a space (0x20) counts as printable.
  for (std::size_t i = 0; valid && i < PIN_LENGTH; ++i) valid = buf[i] >= 0x20 && buf[i] <= 0x7e;
  if (!valid) {
    return fail(EXIT_CONFIG, "configuration",
                "the PIN file " + name + " must hold exactly 8 printable ASCII characters (and at most one line end)");
  }
  return {};
}

FAILURE check_device_config_file() {
  const char *path = secure_getenv("QMCSP_CONF");
  if (path == nullptr || *path == '\0') {
    if (::access(DEFAULT_DEVICE_CONFIG, R_OK) == 0) return {};
    return fail(EXIT_CONFIG, "configuration",
                std::string("QMCSP_CONF is not set and ") + DEFAULT_DEVICE_CONFIG +
                    " does not exist; set QMCSP_CONF to the device configuration "
                    "('qmcsp-admin init DIR' writes DIR/qmcrypt.ini)");
  }
  if (::access(path, R_OK) != 0) {
    return fail(EXIT_CONFIG, "configuration",
                "cannot read the device configuration '" + std::string(path) +
                    "' (QMCSP_CONF): " + std::strerror(errno));
  }
  return {};
}

// Empty means that the configuration's own token is used.
std::string g_token_override;

// The copy of the configuration with the token of --token, while it is
// needed; removed when this goes.
class TOKEN_CONFIGURATION {
 public:
  TOKEN_CONFIGURATION() = default;
  TOKEN_CONFIGURATION(const TOKEN_CONFIGURATION &) = delete;
  TOKEN_CONFIGURATION &operator=(const TOKEN_CONFIGURATION &) = delete;
  ~TOKEN_CONFIGURATION() {
    // No folder means that write did not get as far as changing QMCSP_CONF, so there is nothing to
    // undo.
    if (folder_.empty()) return;
    const SIGNAL_HOLD hold;
    (void)::unlink(file_.c_str());
    (void)::rmdir(folder_.c_str());
    signals_forget_private_folder();
    if (had_conf_) {
      ::setenv("QMCSP_CONF", conf_.c_str(), 1);
    } else {
      ::unsetenv("QMCSP_CONF");
    }
  }

  // Loads the configuration in use, replaces its token, writes the copy, reads it back and only
  // then switches QMCSP_CONF, so a failure leaves the variable as it was. Call it once per object:
  // a second call would overwrite folder_ and the saved value, and the first folder would stay
  // behind.
  FAILURE write(const std::string &uri) {
    const char *env = secure_getenv("QMCSP_CONF");
    const std::string path = env != nullptr && *env != '\0' ? env : DEFAULT_DEVICE_CONFIG;
    // A variable that is set but empty selects the default file, yet is remembered as set, so that
    // the destructor restores it as empty instead of removing it.
    had_conf_ = env != nullptr;
    if (had_conf_) conf_ = env;
    QMCSP_CONFIG config;
    std::string why;
    if (config_load(path, &config, &why) != CONFIG_OK) {
      return fail(EXIT_CONFIG, "configuration", "the device configuration '" + path + "': " + why);
    }
    ADMIN_DEVICE device = admin_device_of(config);
    device.token_uri = uri;
    device.token_label.clear();
    // A relative TMPDIR is ignored: "work" gives /tmp/ormvale-token.XXXXXX. mkdtemp replaces the
    // X's in place and makes the folder with mode 0700.
    const char *tmp = secure_getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/ormvale-token.XXXXXX";
    {
      // One hold covers making the folder and registering it, so that no held signal is acted on
      // while the folder exists but is not registered.
      const SIGNAL_HOLD hold;
      if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(EXIT_CONFIG, "configuration",
                    "cannot make a private folder for the --token configuration: " + std::string(std::strerror(errno)));
      }
      // From here on the destructor removes the folder, also when a later step of write fails.
      folder_ = pattern;
      file_ = folder_ + "/qmcrypt.ini";
      signals_register_private_folder(folder_.c_str(), "qmcrypt.ini");
    }
    if (admin_write_ini(file_, device, &why) != 0) {
      return fail(EXIT_CONFIG, "configuration", "cannot write the --token configuration: " + why);
    }
    // The stand-in's own reader must take the copy as it takes the original.
    QMCSP_CONFIG check;
    // The URI is compared as well, since a copy that parses but changed the URI in writing or
    // reading could select another token.
    if (config_load(file_, &check, &why) != CONFIG_OK || check.token_uri != uri) {
      return fail(EXIT_CONFIG, "configuration", "the --token configuration does not read back: " + why);
    }
    ::setenv("QMCSP_CONF", file_.c_str(), 1);
    return {};
  }

 private:
  std::string folder_;
  std::string file_;
  bool had_conf_ = false;
  std::string conf_;  // QMCSP_CONF as it was
};

}  // namespace

// Takes effect at the next open_device_session; an empty string turns the override off.
void set_device_token_override(const std::string &uri) { g_token_override = uri; }

FAILURE check_device_configuration() {
  // The PIN file comes first, so when both files are wrong only its fault is reported.
  FAILURE f = check_pin_file();
  if (f.failed()) return f;
  return check_device_config_file();
}

FAILURE open_device_session() {
  FAILURE f = check_device_configuration();
  if (f.failed()) return f;
  // Declared at function level to outlive both C_InitDevice and the diagnosis: the return value is
  // computed before the destructor restores QMCSP_CONF.
  TOKEN_CONFIGURATION token_configuration;
  if (!g_token_override.empty()) {
    f = token_configuration.write(g_token_override);
    if (f.failed()) return f;
  }
  std::int32_t status = 0;
  {
    const DEVICE_CALL_HOLD hold;
    status = C_InitDevice();
    // Set under the same hold as the call, so that no held signal is acted on between the opening
    // and the flag.
    if (status == 0) signals_set_session_open(true);
  }
  if (status == 0) {
    // A signal that came during the call: the session is closed again
    // before the command stops.
    f = interrupted();
    // The empty name suppresses the warning about a failed close; the interruption is the failure
    // to report.
    if (f.failed()) close_device_session("");
    return f;
  }
  // The steps talk to the token, so they are not cut short either.
  const DEVICE_CALL_HOLD hold;
  return diagnose_device_refusal();
}

void close_device_session(const std::string &command) {
  std::int32_t status = 0;
  {
    const DEVICE_CALL_HOLD hold;
    status = C_EndDevice();
    // Cleared whatever C_EndDevice returned, so a failed close is not recorded as an open session.
    signals_set_session_open(false);
  }
  if (status != 0 && !command.empty()) {
    std::fprintf(stderr, "ormvale %s: warning: the device session did not close (C_EndDevice status 1)\n",
                 command.c_str());
  }
}
