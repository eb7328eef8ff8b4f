// SPDX-License-Identifier: Apache-2.0
#include "files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"
#include "scope_guard.h"
#include "signals.h"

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
FAILURE check_existing(const std::string &stage, const std::string &path, bool force) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return fail(EXIT_OUTPUT, stage, quoted(path) + " is a folder");
  if (!S_ISREG(st.st_mode)) {
    return fail(EXIT_OUTPUT, stage,
                quoted(path) + " is " + kind_of(st.st_mode) + "; only a regular file is replaced, even with --force");
  }
  if (!force) return fail(EXIT_OUTPUT, stage, quoted(path) + " exists (use --force to replace it)");
  return {};
}

mode_t current_umask() {
  const mode_t mask = umask(0077);
  umask(mask);
  return mask;
}

// Reads fd to its end, or until more than max_size bytes were seen.
bool read_all(int fd, std::size_t max_size, wiped_bytes &out, bool &too_long, int &err) {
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

bool g_unnamed_allowed = true;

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

FAILURE read_input(const std::string &stage, const std::string &path, std::size_t min_size, std::size_t max_size,
                   wiped_bytes &out) {
  const bool from_stdin = is_standard_stream(path);
  const std::string name = from_stdin ? "standard input" : quoted(path);
  int fd = STDIN_FILENO;
  if (!from_stdin) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(EXIT_INPUT, stage, "cannot read " + name + ": " + reason(errno));
  }
  auto closer = on_scope_exit([&] {
    if (!from_stdin) ::close(fd);
  });
  struct stat st {};
  if (!from_stdin && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(EXIT_INPUT, stage, name + " is a folder, not a file");
  }
  bool too_long = false;
  int err = 0;
  if (!read_all(fd, max_size, out, too_long, err)) {
    return fail(EXIT_INPUT, stage, "cannot read " + name + ": " + reason(err));
  }
  if (too_long) {
    out.clear();
    return fail(EXIT_INPUT, stage, name + " is longer than " + std::to_string(max_size) + " bytes");
  }
  if (out.size() < min_size) {
    const std::size_t got = out.size();
    out.clear();
    return fail(EXIT_INPUT, stage,
                got == 0 ? name + " is empty" : name + " is only " + std::to_string(got) + " bytes long");
  }
  return {};
}

FAILURE check_output(const std::string &stage, const std::string &path, bool force) {
  if (is_standard_stream(path) && report_mode() == REPORT_MODE::JSON) {
    return fail(EXIT_USAGE, "usage", "--json prints its summary on standard output: give --" + stage + " FILE");
  }
  if (is_standard_stream(path)) return {};
  if (base_of(path).empty()) return fail(EXIT_OUTPUT, stage, quoted(path) + " names a folder, not a file");
  const std::string folder = folder_of(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(EXIT_OUTPUT, stage, "the folder " + quoted(folder) + " of " + quoted(path) + " does not exist");
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    return fail(EXIT_OUTPUT, stage, "cannot write in " + quoted(folder) + ": " + reason(errno));
  }
  return check_existing(stage, path, force);
}

void files_use_unnamed_temporaries(bool allowed) { g_unnamed_allowed = allowed; }

namespace {

// A fresh name ".BASE.XXXXXX" (six random letters and digits) taken by
// take(name), which returns 0 or an errno value; EEXIST draws another.
int take_temporary_name(const std::string &base, std::string &name, const auto &take) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char raw[6];
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return errno != 0 ? errno : EIO;
    name = "." + base + ".";
    for (unsigned char r : raw) name += ALPHABET[r % (sizeof ALPHABET - 1)];
    const int err = take(name);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// Gives the unnamed file fd the name in dir: through /proc/self/fd, which
// any user may, else with AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH.
// Returns 0 or an errno value.
int link_unnamed(int fd, int dir, const std::string &name) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err == ENOENT && ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return err;
}

// Whether an unnamed file could take a name afterwards: /proc is mounted,
// or the caller may link with AT_EMPTY_PATH (root).
bool can_name_unnamed_files() { return ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0; }

// O_TMPFILE is refused with these where the kernel or the file system
// does not have it; the named temporary is used there instead.
// (ENOTSUP is EOPNOTSUPP on Linux.)
bool unnamed_unsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// The file on its way to the target's name: open in dir, unnamed or under
// a temporary name.  The temporary name (when there is one) is registered
// for the signal handler and removed on every way out unless it became
// the target's.
class PENDING_FILE {
 public:
  explicit PENDING_FILE(int dir) : dir_(dir) {}
  PENDING_FILE(const PENDING_FILE &) = delete;
  PENDING_FILE &operator=(const PENDING_FILE &) = delete;
  ~PENDING_FILE() {
    if (fd_ >= 0) ::close(fd_);
    drop_name();
  }

  int fd() const { return fd_; }
  bool unnamed() const { return fd_ >= 0 && name_.empty(); }

  // An unnamed file in dir.  Returns 0 or an errno value.
  int open_unnamed() {
    fd_ = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    return fd_ >= 0 ? 0 : errno;
  }

  // A file under a fresh temporary name, created O_EXCL with mode 0600.
  int open_named(const std::string &base) {
    const SIGNAL_HOLD hold;
    std::string name;
    const int err = take_temporary_name(base, name, [&](const std::string &n) {
      fd_ = ::openat(dir_, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      return fd_ >= 0 ? 0 : errno;
    });
    if (err == 0) adopt_name(name);
    return err;
  }

  // The unnamed file takes a fresh temporary name too.
  int link_to_temporary_name(const std::string &base) {
    const SIGNAL_HOLD hold;
    std::string name;
    const int err = take_temporary_name(base, name, [&](const std::string &n) { return link_unnamed(fd_, dir_, n); });
    if (err == 0) adopt_name(name);
    return err;
  }

  // The temporary name becomes target (rename: an existing regular file
  // of that name is replaced).  Returns 0 or an errno value.
  int rename_to(const std::string &target) {
    const SIGNAL_HOLD hold;
    if (::renameat(dir_, name_.c_str(), dir_, target.c_str()) != 0) return errno;
    forget_name();
    return 0;
  }

  // The temporary name's file takes target too (never over an existing
  // file), and the temporary name goes.
  int link_to(const std::string &target) {
    if (::linkat(dir_, name_.c_str(), dir_, target.c_str(), 0) != 0) return errno;
    drop_name();
    return 0;
  }

  int close_file() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  void adopt_name(const std::string &name) {
    name_ = name;
    signals_register_temporary(dir_, name_.c_str());
  }
  void forget_name() {
    signals_forget_temporary();
    name_.clear();
  }
  void drop_name() {
    if (name_.empty()) return;
    const SIGNAL_HOLD hold;
    ::unlinkat(dir_, name_.c_str(), 0);
    forget_name();
  }

  int dir_;
  int fd_ = -1;
  std::string name_;
};

}  // namespace

FAILURE write_output(const std::string &stage, const std::string &path, std::span<const std::uint8_t> data,
                     SECRECY secrecy, bool force) {
  if (is_standard_stream(path)) {
    int err = 0;
    if (!write_all(STDOUT_FILENO, data, err)) {
      return fail(EXIT_OUTPUT, stage, "cannot write to standard output: " + reason(err));
    }
    return {};
  }
  FAILURE pre = check_output(stage, path, force);
  if (pre.failed()) return pre;

  const std::string folder = folder_of(path);
  const std::string base = base_of(path);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(EXIT_OUTPUT, stage, "cannot write in " + quoted(folder) + ": " + reason(errno));
  auto close_dir = on_scope_exit([&] { ::close(dir); });

  const auto cannot_write = [&](int err) {
    return fail(EXIT_OUTPUT, stage, "cannot write " + quoted(path) + ": " + reason(err));
  };
  PENDING_FILE file(dir);
  int err = EOPNOTSUPP;
  if (g_unnamed_allowed && can_name_unnamed_files()) err = file.open_unnamed();
  if (err != 0 && unnamed_unsupported(err)) err = file.open_named(base);
  if (err != 0) return fail(EXIT_OUTPUT, stage, "cannot create a file beside " + quoted(path) + ": " + reason(err));

  const mode_t mode = secrecy == SECRECY::SECRET ? mode_t{0600} : static_cast<mode_t>(0666 & ~current_umask());
  if (::fchmod(file.fd(), mode) != 0) {
    return fail(EXIT_OUTPUT, stage, "cannot set the mode of " + quoted(path) + ": " + reason(errno));
  }
  if (!write_all(file.fd(), data, err)) return cannot_write(err);
  if (::fsync(file.fd()) != 0) return cannot_write(errno);
  // The last point where the command can stop with nothing written.
  if (FAILURE f = interrupted(); f.failed()) return f;

  if (file.unnamed()) {
    // link(2) semantics: the name is taken only when nothing has it, so a
    // file that appeared since check_output is never replaced unforced.
    err = link_unnamed(file.fd(), dir, base);
    if (err == EEXIST && force) {
      // Replacing: under a temporary name first, then renamed over the
      // target, which must still be a regular file.
      if (FAILURE f = check_existing(stage, path, force); f.failed()) return f;
      err = file.link_to_temporary_name(base);
      if (err == 0) err = file.rename_to(base);
    }
  } else if ((err = file.close_file()) != 0) {
    return cannot_write(err);
  } else if (force) {
    // rename(2) itself never follows a link at the target; it would
    // replace the link.  Checked again just before the name is taken.
    if (FAILURE f = check_existing(stage, path, force); f.failed()) return f;
    err = file.rename_to(base);
  } else {
    err = file.link_to(base);
  }
  if (err == EEXIST) return fail(EXIT_OUTPUT, stage, quoted(path) + " exists (use --force to replace it)");
  if (err != 0) return cannot_write(err);
  // An unnamed file is closed only now, since its name came through its
  // descriptor; fsync has reported any write error already.
  if (file.fd() >= 0) (void)file.close_file();
  // The new name itself reaches the disk with the folder.  The file is
  // whole and in place by now, so a folder that cannot be synced (some
  // file systems refuse) does not fail the command.
  (void)::fsync(dir);
  return {};
}
