// SPDX-License-Identifier: Apache-2.0
#include "files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scope_guard.h"

namespace {

std::string quoted(const std::string &path) { return "'" + path + "'"; }

std::string reason(int err) { return std::strerror(err); }

// The folder part of path ("." when it has none).
std::string folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What an existing path that is not a regular file is, for the refusal.
const char *kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// An existing output is replaced only when it is a regular file: renaming
// over a device node, a FIFO or a symbolic link would swap a file in for
// something that other programs rely on (as root, /dev/null itself).
// lstat, so that a link is judged itself and not by what it points to.
Failure check_existing(const std::string &stage, const std::string &path, bool force) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return fail(kExitOutput, stage, quoted(path) + " is a folder");
  if (!S_ISREG(st.st_mode)) {
    return fail(kExitOutput, stage,
                quoted(path) + " is " + kind_of(st.st_mode) + "; only a regular file is replaced, even with --force");
  }
  if (!force) return fail(kExitOutput, stage, quoted(path) + " exists (use --force to replace it)");
  return {};
}

mode_t current_umask() {
  const mode_t mask = umask(0077);
  umask(mask);
  return mask;
}

// Reads fd to its end, or until more than max_size bytes were seen.
bool read_all(int fd, std::size_t max_size, Bytes &out, bool &too_long, int &err) {
  out.clear();
  too_long = false;
  unsigned char chunk[4096];
  auto wipe = on_scope_exit([&] { OPENSSL_cleanse(chunk, sizeof chunk); });
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) return true;
    const auto got = static_cast<std::size_t>(n);
    if (out.size() + got > max_size) {
      too_long = true;
      return true;
    }
    out.insert(out.end(), chunk, chunk + got);
  }
}

bool write_all(int fd, std::span<const std::uint8_t> data, int &err) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool is_standard_stream(const std::string &path) { return path.empty() || path == "-"; }

Failure read_input(const std::string &stage, const std::string &path, std::size_t min_size, std::size_t max_size,
                   Bytes &out) {
  const bool from_stdin = is_standard_stream(path);
  const std::string name = from_stdin ? "standard input" : quoted(path);
  int fd = STDIN_FILENO;
  if (!from_stdin) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(kExitInput, stage, "cannot read " + name + ": " + reason(errno));
  }
  auto closer = on_scope_exit([&] {
    if (!from_stdin) ::close(fd);
  });
  struct stat st {};
  if (!from_stdin && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(kExitInput, stage, name + " is a folder, not a file");
  }
  bool too_long = false;
  int err = 0;
  if (!read_all(fd, max_size, out, too_long, err)) {
    return fail(kExitInput, stage, "cannot read " + name + ": " + reason(err));
  }
  if (too_long) {
    out.clear();
    return fail(kExitInput, stage, name + " is longer than " + std::to_string(max_size) + " bytes");
  }
  if (out.size() < min_size) {
    const std::size_t got = out.size();
    out.clear();
    return fail(kExitInput, stage,
                got == 0 ? name + " is empty" : name + " is only " + std::to_string(got) + " bytes long");
  }
  return {};
}

Failure check_output(const std::string &stage, const std::string &path, bool force) {
  if (is_standard_stream(path)) return {};
  if (base_of(path).empty()) return fail(kExitOutput, stage, quoted(path) + " names a folder, not a file");
  const std::string folder = folder_of(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(kExitOutput, stage, "the folder " + quoted(folder) + " of " + quoted(path) + " does not exist");
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    return fail(kExitOutput, stage, "cannot write in " + quoted(folder) + ": " + reason(errno));
  }
  return check_existing(stage, path, force);
}

Failure write_output(const std::string &stage, const std::string &path, std::span<const std::uint8_t> data,
                     Secrecy secrecy, bool force) {
  if (is_standard_stream(path)) {
    int err = 0;
    if (!write_all(STDOUT_FILENO, data, err)) {
      return fail(kExitOutput, stage, "cannot write to standard output: " + reason(err));
    }
    return {};
  }
  Failure pre = check_output(stage, path, force);
  if (pre.failed()) return pre;

  std::string temp = folder_of(path) + "/." + base_of(path) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(kExitOutput, stage, "cannot create a file beside " + quoted(path) + ": " + reason(errno));
  bool keep = false;
  bool open = true;
  auto cleanup = on_scope_exit([&] {
    if (open) ::close(fd);
    if (!keep) ::unlink(temp.c_str());
  });

  const mode_t mode = secrecy == Secrecy::secret ? mode_t{0600} : static_cast<mode_t>(0666 & ~current_umask());
  int err = 0;
  if (::fchmod(fd, mode) != 0) {
    return fail(kExitOutput, stage, "cannot set the mode of " + quoted(path) + ": " + reason(errno));
  }
  if (!write_all(fd, data, err)) return fail(kExitOutput, stage, "cannot write " + quoted(path) + ": " + reason(err));
  if (::fsync(fd) != 0) return fail(kExitOutput, stage, "cannot write " + quoted(path) + ": " + reason(errno));
  open = false;
  if (::close(fd) != 0) return fail(kExitOutput, stage, "cannot write " + quoted(path) + ": " + reason(errno));

  if (force) {
    // Checked again just before the name is taken: what appeared since
    // check_output must be a regular file too.  rename(2) itself never
    // follows a link at the target; it would replace the link.
    if (Failure f = check_existing(stage, path, force); f.failed()) return f;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      return fail(kExitOutput, stage, "cannot write " + quoted(path) + ": " + reason(errno));
    }
    keep = true;
    return {};
  }
  // link(2) refuses an existing name, unlike rename(2): a file that
  // appeared since check_output is never replaced without --force.
  if (::link(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    if (e == EEXIST) return fail(kExitOutput, stage, quoted(path) + " exists (use --force to replace it)");
    return fail(kExitOutput, stage, "cannot write " + quoted(path) + ": " + reason(e));
  }
  return {};  // the cleanup removes the temporary name
}
