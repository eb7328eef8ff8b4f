// SPDX-License-Identifier: Apache-2.0
// PIN input: from the first line of a file private to the caller, or from
// the terminal with echo off.  Every buffer that held a PIN is wiped.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin_internal.h"
#include "file_trust.h"
#include "scope_guard.h"
#include "wipe.h"

std::int32_t admin_read_pin_file(const std::string &path, ADMIN_PIN *pin, std::string *error) {
  secure_wipe_object(*pin);
  // The library's rule for its PIN file: a regular file (a symbolic link is
  // not followed; a FIFO does not block the open), private to its owner,
  // who is the caller.  Read with read(2) into a buffer of our own that is
  // wiped, never through stdio's buffers.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP)
      return admin_fail(error, "PIN file " + path + ": a symbolic link; a PIN file must be a regular file");
    return admin_fail(error, "cannot open PIN file " + path + ": " + std::strerror(errno));
  }
  auto close_fd = on_scope_exit([&] { close(fd); });
  struct stat st;
  if (fstat(fd, &st) != 0) return admin_fail(error, "cannot read PIN file " + path + ": " + std::strerror(errno));
  std::string why;
  if (!file_trusted(st, FILE_TRUST::SECRET, path, &why)) return admin_fail(error, "PIN file " + why);
  char buf[ADMIN_PIN_MAX + 3];
  auto wipe = on_scope_exit([&] { secure_wipe_object(buf); });
  std::size_t n = 0;
  while (n < sizeof buf) {
    ssize_t got = read(fd, buf + n, sizeof buf - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return admin_fail(error, "cannot read PIN file " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  std::size_t len = 0;
  while (len < n && buf[len] != '\n' && buf[len] != '\r') ++len;
  if (len > ADMIN_PIN_MAX) return admin_fail(error, "PIN file " + path + ": the PIN is longer than 255 bytes");
  if (len == 0) return admin_fail(error, "PIN file " + path + " is empty");
  std::memcpy(pin->text, buf, len);
  pin->text[len] = '\0';
  pin->len = len;
  return 0;
}

std::int32_t admin_prompt_pin(const char *prompt, bool confirm, ADMIN_PIN *pin, std::string *error) {
  secure_wipe_object(*pin);
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return admin_fail(error, "no terminal to ask for the PIN on; give a PIN file");
  auto close_fd = on_scope_exit([&] { close(fd); });
  termios saved;
  if (tcgetattr(fd, &saved) != 0) return admin_fail(error, "cannot switch the terminal's echo off");
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return admin_fail(error, "cannot switch the terminal's echo off");
  auto restore = on_scope_exit([&] { tcsetattr(fd, TCSAFLUSH, &saved); });

  ADMIN_PIN again;
  auto wipe = on_scope_exit([&] { secure_wipe_object(again); });
  auto ask = [&](const std::string &text, ADMIN_PIN *out) -> bool {
    if (write(fd, text.data(), text.size()) < 0) return false;
    std::size_t len = 0;
    char c = 0;
    bool too_long = false;
    for (;;) {
      ssize_t n = read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n' || c == '\r') break;
      if (len < ADMIN_PIN_MAX) {
        out->text[len++] = c;
      } else {
        too_long = true;
      }
    }
    c = 0;
    out->text[len] = '\0';
    out->len = len;
    return !too_long;
  };
  if (!ask(prompt, pin)) return admin_fail(error, "the PIN is longer than 255 bytes");
  if (pin->len == 0) return admin_fail(error, "no PIN given");
  if (confirm) {
    if (!ask("Again: ", &again) || again.len != pin->len || std::memcmp(again.text, pin->text, pin->len) != 0) {
      secure_wipe_object(*pin);
      return admin_fail(error, "the two PINs differ");
    }
  }
  return 0;
}

bool admin_pin_fits_library(const ADMIN_PIN &pin) {
  if (pin.len != ADMIN_LIBRARY_PIN_LEN) return false;
  for (std::size_t i = 0; i < pin.len; ++i) {
    auto u = static_cast<unsigned char>(pin.text[i]);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}
