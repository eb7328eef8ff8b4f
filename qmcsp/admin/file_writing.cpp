// SPDX-License-Identifier: Apache-2.0
// Writing the files qmcsp-admin leaves: new files only, mode 0600; the INI
// file of a device; and the shell quoting of the settings it prints.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "admin_internal.h"

std::int32_t admin_write_new_file(const std::string &path, const std::string &text, std::string *error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return admin_fail(error, "cannot create " + path + ": " + std::strerror(errno));
  return admin_fill_new_file(fd, path, text, error);
}

std::int32_t admin_fill_new_file(int fd, const std::string &path, const std::string &text, std::string *error) {
  // The umask may have taken bits away, never added; set the mode exactly.
  bool ok = fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(path.c_str());
    return admin_fail(error, "cannot write " + path + ": " + std::strerror(errno));
  }
  return 0;
}

std::string admin_shell_quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::int32_t admin_write_ini(const std::string &path, const ADMIN_DEVICE &device, std::string *error) {
  if (admin_check_device(device, error) != 0) return 1;
  return admin_write_new_file(path, config_format(admin_config_of(device)), error);
}
