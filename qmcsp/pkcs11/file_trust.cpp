// SPDX-License-Identifier: Apache-2.0
#include "file_trust.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

bool file_trusted(const struct stat &st, FileTrust rule, const std::string &path, std::string *why) {
  auto refuse = [&](const std::string &text) {
    if (why != nullptr) *why = path + ": " + text;
    return false;
  };
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const uid_t me = geteuid();
  if (rule == FileTrust::kSecret) {
    if ((st.st_mode & 0066) != 0) {
      return refuse("mode " + octal_mode(st.st_mode) +
                    " lets its group or others read or write it; a PIN file must be private to its owner (chmod 600)");
    }
    if (st.st_uid != me) {
      return refuse("owned by uid " + std::to_string(st.st_uid) + ", not by you (uid " + std::to_string(me) +
                    "); a PIN file must be your own");
    }
    return true;
  }
  if ((st.st_mode & 0022) != 0) {
    return refuse("mode " + octal_mode(st.st_mode) +
                  " lets its group or others write it; it must be writable by its owner only (chmod go-w)");
  }
  if (st.st_uid != me && st.st_uid != 0) {
    return refuse("owned by uid " + std::to_string(st.st_uid) + ", neither you (uid " + std::to_string(me) +
                  ") nor root");
  }
  return true;
}

bool path_trusted(const std::string &path, FileTrust rule, std::string *why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (why != nullptr) *why = "cannot stat " + path + ": " + std::strerror(errno);
    return false;
  }
  return file_trusted(st, rule, path, why);
}
