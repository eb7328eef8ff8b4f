// SPDX-License-Identifier: Apache-2.0
#include "file_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

bool file_trusted(const struct stat &st, FILE_TRUST rule, const std::string &path, std::string *why) {
  auto refuse = [&](const std::string &text) {
    if (why != nullptr) *why = path + ": " + text;
    return false;
  };
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const uid_t me = geteuid();
  if (rule == FILE_TRUST::SECRET) {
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

TRUSTED_FILE::TRUSTED_FILE(TRUSTED_FILE &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), resolved_(std::move(other.resolved_)), st_(other.st_) {}

TRUSTED_FILE &TRUSTED_FILE::operator=(TRUSTED_FILE &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    resolved_ = std::move(other.resolved_);
    st_ = other.st_;
  }
  return *this;
}

TRUSTED_FILE::~TRUSTED_FILE() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// Symbolic links followed on one way at most, as the kernel allows.
constexpr int MAX_LINKS = 40;

bool owned_by_caller_or_root(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

std::string owner_text(const struct stat &st) {
  return "owned by uid " + std::to_string(st.st_uid) + ", neither you (uid " + std::to_string(geteuid()) + ") nor root";
}

// The folder rule on what lstat said of folder; empty when it passes.
std::string folder_fault(const std::string &folder, const struct stat &st) {
  if (!S_ISDIR(st.st_mode)) return "folder " + folder + " is not a directory";
  if (!owned_by_caller_or_root(st)) return "folder " + folder + " is " + owner_text(st);
  if ((st.st_mode & 0022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return "folder " + folder + " is writable by " + ((st.st_mode & 0002) != 0 ? "others" : "its group") + " (mode " +
           octal_mode(st.st_mode) + ")";
  }
  return "";
}

// The names of path in order, without empty ones ("a//b/" is a, b).
std::vector<std::string> split_names(const std::string &path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The answers of file_open_trusted, their text after the path asked for.
struct OPEN_REPORT {
  const std::string &path;
  std::string *why;

  [[nodiscard]] TRUST_OPEN refuse(const std::string &text) const {
    if (why != nullptr) *why = path + ": " + text;
    return TRUST_OPEN::REFUSED;
  }
  [[nodiscard]] TRUST_OPEN missing(const std::string &what, int err) const {
    if (why != nullptr) *why = path + ": " + what + std::strerror(err);
    return TRUST_OPEN::MISSING;
  }
};

// names as an absolute path; "/" for none.
std::string path_text(const std::vector<std::string> &names) {
  std::string s;
  for (const std::string &n : names) s += "/" + n;
  return s.empty() ? std::string("/") : s;
}

// The names still to look up, the next one last.  A relative path starts
// at the working folder, whose own way is checked like any other.
TRUST_OPEN names_to_walk(const OPEN_REPORT &report, std::vector<std::string> *pending) {
  std::vector<std::string> todo = split_names(report.path);
  if (report.path.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return report.missing("the working folder: ", errno);
    std::vector<std::string> base = split_names(cwd);
    todo.insert(todo.begin(), base.begin(), base.end());
  }
  pending->assign(todo.rbegin(), todo.rend());
  return TRUST_OPEN::OK;
}

// The symbolic link next, which lstat described as st: its target's names
// go on pending, from the root when the target is absolute.  In a sticky
// folder anyone may make a link: only ours or root's is followed.
TRUST_OPEN follow_link(const OPEN_REPORT &report, const std::string &next, const struct stat &st, int *links,
                       std::vector<std::string> *here, std::vector<std::string> *pending) {
  if (!owned_by_caller_or_root(st)) return report.refuse("symbolic link " + next + " is " + owner_text(st));
  if (++*links > MAX_LINKS) return report.missing(next + ": ", ELOOP);
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
  ssize_t n = readlink(next.c_str(), target.data(), target.size());
  if (n < 0) return report.missing(next + ": ", errno);
  if (static_cast<std::size_t>(n) >= target.size()) return report.missing(next + ": ", ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  if (target.empty()) return report.missing(next + ": ", ENOENT);
  if (target.front() == '/') here->clear();
  std::vector<std::string> more = split_names(target);
  pending->insert(pending->end(), more.rbegin(), more.rend());
  return TRUST_OPEN::OK;
}

// Looks up the names of pending from the root, each folder on the way
// checked, links followed; *resolved is the file's path without links and
// *last what lstat said of it.
TRUST_OPEN walk_to_file(const OPEN_REPORT &report, std::vector<std::string> pending, std::string *resolved,
                        struct stat *last) {
  // The folders reached so far, all checked; "/" is the empty list.
  std::vector<std::string> here;
  struct stat st {};
  if (lstat("/", &st) != 0) return report.missing("/: ", errno);
  if (std::string fault = folder_fault("/", st); !fault.empty()) return report.refuse(fault);

  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") {
      if (pending.empty()) return report.refuse("names a folder, not a file");
      continue;
    }
    if (name == "..") {
      // Back to a folder that was checked on the way here.
      if (!here.empty()) here.pop_back();
      if (pending.empty()) return report.refuse("names a folder, not a file");
      continue;
    }
    std::vector<std::string> next_names = here;
    next_names.push_back(name);
    const std::string next = path_text(next_names);
    if (lstat(next.c_str(), &st) != 0) return report.missing(next == report.path ? "" : next + ": ", errno);
    if (S_ISLNK(st.st_mode)) {
      if (TRUST_OPEN rc = follow_link(report, next, st, &links, &here, &pending); rc != TRUST_OPEN::OK) return rc;
      continue;
    }
    if (pending.empty()) {
      *resolved = next;
      *last = st;
      break;
    }
    if (std::string fault = folder_fault(next, st); !fault.empty()) return report.refuse(fault);
    here = std::move(next_names);
  }
  if (resolved->empty()) return report.refuse("names a folder, not a file");
  return TRUST_OPEN::OK;
}

}  // namespace

TRUST_OPEN file_open_trusted(const std::string &path, FILE_TRUST rule, TRUSTED_FILE *out, std::string *why) {
  const OPEN_REPORT report{path, why};
  if (path.empty()) return report.missing("", ENOENT);
  if (path.back() == '/') return report.refuse("names a folder, not a file");
  std::vector<std::string> pending;
  if (TRUST_OPEN rc = names_to_walk(report, &pending); rc != TRUST_OPEN::OK) return rc;
  std::string resolved;
  struct stat last {};
  if (TRUST_OPEN rc = walk_to_file(report, std::move(pending), &resolved, &last); rc != TRUST_OPEN::OK) return rc;

  const std::string shown = resolved == path ? path : path + " (" + resolved + ")";
  // Refused before it is opened: opening a device or a FIFO may have
  // effects of its own.
  if (!file_trusted(last, rule, shown, why)) return TRUST_OPEN::REFUSED;
  int fd = open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return report.missing(resolved == path ? "" : resolved + ": ", errno);
  TRUSTED_FILE file;
  file.fd_ = fd;
  file.resolved_ = resolved;
  if (fstat(fd, &file.st_) != 0) return report.missing(resolved + ": ", errno);
  if (file.st_.st_dev != last.st_dev || file.st_.st_ino != last.st_ino) {
    return report.refuse("was replaced while it was being checked");
  }
  if (!file_trusted(file.st_, rule, shown, why)) return TRUST_OPEN::REFUSED;
  *out = std::move(file);
  return TRUST_OPEN::OK;
}
