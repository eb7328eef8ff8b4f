// SPDX-License-Identifier: Apache-2.0
// The device session: opening and closing g_device_session.
//
// Opening a session while one is open replaces it: the new one is opened
// first, and only once it is open is the old handle (a copy of it, so that
// g_device_session keeps the new one) handed to QMCSP_End.  Nobody can
// reach the old session any more, and a host that opens the session again
// after an error would otherwise leave one more session open each time.
// When the new session does not open, the old one stays as it was.
//
// The session PIN is a setting: the file named by the environment variable
// ORMVALE_PIN_FILE (read with secure_getenv on POSIX systems) holds exactly 8 printable ASCII characters (0x20 to
// 0x7E), optionally followed by one line end ("\n" or "\r\n"), and nothing
// else.  On POSIX systems the file must be a regular file owned by the
// effective user, is opened without following a symbolic link, and is
// refused when its group or others may read or write it.
#include "api/flows.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/device_handle.h"
#include "qmcsp.h"

namespace {

constexpr const char *PIN_FILE_VARIABLE = "ORMVALE_PIN_FILE";
constexpr std::size_t PIN_LEN = 8;
constexpr std::size_t PIN_FIELD_LEN = PIN_LEN + 1;  // with its NUL
constexpr std::size_t CONFIG_PATH_FIELD_LEN = 30;   // "C:\WINNT\system32\qmcrypt.ini" and its NUL

// The longest content read: the PIN, "\r\n" and one byte more, which
// tells a file that is too long from one that fits.
constexpr std::size_t PIN_READ_LEN = PIN_LEN + 3;

bool printable_ascii(char c) { return c >= 0x20 && c <= 0x7E; }

// The whole file is the PIN, optionally followed by one line end.
bool pin_content_valid(const char *content, std::size_t len) {
  if (len < PIN_LEN) return false;
  for (std::size_t i = 0; i < PIN_LEN; ++i)
    if (!printable_ascii(content[i])) return false;
  const char *rest = content + PIN_LEN;
  const std::size_t rest_len = len - PIN_LEN;
  return rest_len == 0 || (rest_len == 1 && rest[0] == '\n') || (rest_len == 2 && rest[0] == '\r' && rest[1] == '\n');
}

#if defined(_WIN32)

const char *pin_file_setting() { return std::getenv(PIN_FILE_VARIABLE); }
int open_pin_file(const char *path) { return _open(path, _O_RDONLY | _O_BINARY); }
void close_pin_file(int fd) { _close(fd); }
long read_pin_file(int fd, char *buf, std::size_t n) { return _read(fd, buf, static_cast<unsigned>(n)); }
// Access on Windows is governed by the file's ACL, which the device
// library's host sets up; only the kind of file is checked here.
bool pin_file_acceptable(int fd) {
  struct _stat st;
  return _fstat(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

#else

// secure_getenv: a set-user-ID or set-group-ID host never takes the PIN
// file from its caller's environment.
const char *pin_file_setting() { return secure_getenv(PIN_FILE_VARIABLE); }
int open_pin_file(const char *path) {
  // No symbolic link is followed, and O_NONBLOCK keeps a FIFO from blocking
  // the open; fstat below refuses anything but a regular file.
  return open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}
void close_pin_file(int fd) { close(fd); }
long read_pin_file(int fd, char *buf, std::size_t n) { return static_cast<long>(read(fd, buf, n)); }
// A password file must be a regular file of the user the library runs as
// (its effective user), which neither its group nor others may read or
// write: a file that someone else owns or may write could hold a PIN of
// their choosing.  Checked on the opened file, so the checked file is the
// one that is read.
bool pin_file_acceptable(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0;
}

#endif

// Fills pin (NUL-terminated) from the PIN file.  Returns false, with pin
// all zeros, when the setting is missing or invalid.
bool load_session_pin(char (&pin)[PIN_FIELD_LEN]) {
  secure_wipe_object(pin);
  const char *path = pin_file_setting();
  if (path == nullptr || path[0] == '\0') return false;

  const int fd = open_pin_file(path);
  if (fd < 0) return false;
  auto close_file = on_scope_exit([&] { close_pin_file(fd); });
  if (!pin_file_acceptable(fd)) return false;

  char content[PIN_READ_LEN];
  auto wipe_content = on_scope_exit([&] { secure_wipe_object(content); });
  std::size_t len = 0;
  while (len < sizeof content) {
    const long got = read_pin_file(fd, content + len, sizeof content - len);
    if (got < 0) return false;
    if (got == 0) break;
    len += static_cast<std::size_t>(got);
  }
  if (!pin_content_valid(content, len)) return false;
  std::memcpy(pin, content, PIN_LEN);
  pin[PIN_LEN] = '\0';
  return true;
}

}  // namespace

FLOW_STATUS device_open() noexcept {
  // Both fields are built afresh in this frame at every call and handed to
  // the device library by address; nothing of them is kept.
  char config_path[] = "C:\\WINNT\\system32\\qmcrypt.ini";
  static_assert(sizeof config_path == CONFIG_PATH_FIELD_LEN);
  char pin[PIN_FIELD_LEN];
  auto wipe_pin = on_scope_exit([&] { secure_wipe_object(pin); });
  if (!load_session_pin(pin)) return FLOW_FAILED;
  std::uint32_t replaced = g_device_session;
  if (QMCSP_Init(&g_device_session, config_path, pin) != 0) return FLOW_FAILED;
  // 0 is the load-time value and what QMCSP_End leaves: no session to end.
  // A device that handed out the old value again has no old session left.
  if (replaced != 0 && replaced != g_device_session) QMCSP_End(&replaced);
  return FLOW_OK;
}

FLOW_STATUS device_close() noexcept { return QMCSP_End(&g_device_session) == 0 ? FLOW_OK : FLOW_FAILED; }
