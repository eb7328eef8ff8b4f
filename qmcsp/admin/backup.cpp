// SPDX-License-Identifier: Apache-2.0
// qmcsp-admin backup and restore: the device's store (the files of its NSS
// database, or SoftHSM2's token folders) and its INI file, copied into a
// folder with a manifest of SHA-256 digests, and put back atomically.
//
// A backup folder holds DEVICE (what the device was: its kind, store, INI
// file and token), MANIFEST (one "DIGEST  PATH" line per file, the format
// sha256sum -c reads), ini/qmcrypt.ini and store/ (the store's files, by
// their paths under the store).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "admin_internal.h"
#include "scope_guard.h"
#include "status.h"

namespace {

constexpr const char *SOFT_HSM_DEFAULT_CONF = "/etc/softhsm/softhsm2.conf";
constexpr int COPY_ATTEMPTS = 50;

struct STORE {
  std::string kind;  // "nss" or "softhsm2"
  std::string root;  // absolute folder
};

std::string errno_text() { return std::strerror(errno); }

bool ends_with(const std::string &s, const char *tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// SQLite's side files: while one is there a transaction is under way (or a
// killed one waits to be rolled back), and the database files alone are
// not a consistent copy.
bool is_sqlite_side_file(const std::string &name) {
  return ends_with(name, "-journal") || ends_with(name, "-wal") || ends_with(name, "-shm");
}

// SoftHSM2's token folder: directories.tokendir of the file SOFTHSM2_CONF
// names (else its default file).
std::int32_t softhsm_token_dir(std::string *out, std::string *error) {
  const char *env = std::getenv("SOFTHSM2_CONF");
  const std::string conf = env != nullptr && env[0] != '\0' ? env : SOFT_HSM_DEFAULT_CONF;
  std::FILE *f = std::fopen(conf.c_str(), "r");
  if (f == nullptr) return admin_fail(error, "cannot read SoftHSM2's configuration " + conf + ": " + errno_text());
  char line[4096];
  std::string dir;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ')) l.pop_back();
    const std::string key = "directories.tokendir";
    if (l.compare(0, key.size(), key) != 0) continue;
    std::size_t eq = l.find('=', key.size());
    if (eq == std::string::npos) continue;
    dir = l.substr(eq + 1);
    dir.erase(0, dir.find_first_not_of(' '));
  }
  std::fclose(f);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir.front() != '/') return admin_fail(error, conf + " names no absolute directories.tokendir");
  *out = dir;
  return 0;
}

std::int32_t store_of(const QMCSP_CONFIG &config, STORE *store, std::string *error) {
  if (!config.nss_db.empty()) {
    store->kind = "nss";
    store->root = config.nss_db;
    return 0;
  }
  store->kind = "softhsm2";
  return softhsm_token_dir(&store->root, error);
}

// The store's files by their paths under the store: an NSS database's own
// files, or the files of each SoftHSM2 token folder.  *busy is set when a
// SQLite side file is present.
std::int32_t list_store(const STORE &store, std::vector<std::string> *files, bool *busy, std::string *error) {
  files->clear();
  *busy = false;
  std::vector<std::string> folders = {""};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string rel = folders[i];
    const std::string path = rel.empty() ? store.root : store.root + "/" + rel;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return admin_fail(error, "cannot read the folder " + path + ": " + errno_text());
    auto close_dir = on_scope_exit([&] { closedir(d); });
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string sub = rel.empty() ? name : rel + "/" + name;
      struct stat st;
      if (lstat((store.root + "/" + sub).c_str(), &st) != 0) continue;  // gone meanwhile
      if (S_ISDIR(st.st_mode) && rel.empty() && store.kind == "softhsm2") {
        folders.push_back(sub);
      } else if (S_ISREG(st.st_mode)) {
        if (is_sqlite_side_file(name)) {
          *busy = true;
        } else {
          files->push_back(sub);
        }
      }
    }
  }
  std::sort(files->begin(), files->end());
  if (files->empty()) return admin_fail(error, "the device's store " + store.root + " holds no files");
  return 0;
}

struct SEEN {
  off_t size;
  long long mtime_ns;
  ino_t ino;
  bool operator==(const SEEN &o) const { return size == o.size && mtime_ns == o.mtime_ns && ino == o.ino; }
};

bool see(const std::string &path, SEEN *s) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *s = SEEN{st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, st.st_ino};
  return true;
}

bool write_all(int fd, const char *p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::int32_t read_file(const std::string &path, std::string *out, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return admin_fail(error, "cannot open " + path + ": " + errno_text());
  auto close_fd = on_scope_exit([&] { close(fd); });
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return admin_fail(error, "cannot read " + path + ": " + errno_text());
    if (n == 0) return 0;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

// Writes text to path (mode 0600, replacing it) and syncs it to disk.
std::int32_t write_synced(const std::string &path, const std::string &text, std::string *error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return admin_fail(error, "cannot create " + path + ": " + errno_text());
  bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) return admin_fail(error, "cannot write " + path + ": " + errno_text());
  return 0;
}

std::int32_t sync_folder(const std::string &path, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return admin_fail(error, "cannot open the folder " + path + ": " + errno_text());
  bool ok = fsync(fd) == 0;
  close(fd);
  if (!ok) return admin_fail(error, "cannot sync the folder " + path + ": " + errno_text());
  return 0;
}

std::int32_t make_folder(const std::string &path, std::string *error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return admin_fail(error, "cannot create " + path + ": " + errno_text());
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return admin_fail(error, path + " is not a folder");
  return 0;
}

// SHA-256 of each text, computed by NSS softoken's crypto slot on a
// scratch database in a temporary folder (qmcsp-admin links no hash of its
// own; the module is a dependency of every device anyway).
std::int32_t sha256_hex(const std::vector<const std::string *> &texts, std::vector<std::string> *out,
                        std::string *error) {
  char tmpl[] = "/tmp/qmcsp-digest-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return admin_fail(error, "cannot create a temporary folder: " + errno_text());
  const std::string scratch = tmpl;
  auto remove_scratch = on_scope_exit([&] {
    if (DIR *d = opendir(scratch.c_str())) {
      while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          unlink((scratch + "/" + e->d_name).c_str());
        }
      }
      closedir(d);
    }
    rmdir(scratch.c_str());
  });
  ADMIN_DEVICE hasher;
  hasher.module = QMCSP_NSS_MODULE;
  hasher.nss_db = scratch;
  P11_MODULE m;
  std::string why;
  if (admin_open_module(hasher, &m, &why) != QMCSP_OK) return admin_fail(error, "cannot compute digests: " + why);
  auto close = on_scope_exit([&] { p11_close_module(&m); });
  CK_SLOT_ID slots[8];
  CK_ULONG count = 8;
  CK_RV rv = m.fl->C_GetSlotList(CK_TRUE, slots, &count);
  if (rv != CKR_OK || count == 0) return admin_fail(error, "cannot compute digests: no slot");
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  rv = m.fl->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) return admin_fail(error, "cannot compute digests: " + p11_rv_name(rv));
  auto close_session = on_scope_exit([&] { m.fl->C_CloseSession(s); });
  out->clear();
  for (const std::string *t : texts) {
    CK_MECHANISM mech = {CKM_SHA256, nullptr, 0};
    CK_BYTE digest[32];
    CK_ULONG n = sizeof digest;
    rv = m.fl->C_DigestInit(s, &mech);
    if (rv == CKR_OK) {
      // In pieces: C_Digest takes a CK_ULONG length, and a store file may
      // be large.
      std::size_t done = 0;
      while (rv == CKR_OK && done < t->size()) {
        const std::size_t piece = t->size() - done < (1u << 20) ? t->size() - done : (1u << 20);
        rv = m.fl->C_DigestUpdate(s, reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(t->data() + done)), piece);
        done += piece;
      }
      if (rv == CKR_OK) rv = m.fl->C_DigestFinal(s, digest, &n);
    }
    if (rv != CKR_OK || n != sizeof digest) return admin_fail(error, "SHA-256 failed: " + p11_rv_name(rv));
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (CK_BYTE b : digest) {
      hex += HEX[b >> 4];
      hex += HEX[b & 15];
    }
    out->push_back(hex);
  }
  return 0;
}

std::string ini_path_or_default(const std::string &given) {
  if (!given.empty()) return given;
  const char *env = secure_getenv(QMCSP_CONF_ENV);
  return env != nullptr && env[0] != '\0' ? env : QMCSP_DEFAULT_CONFIG_PATH;
}

std::string absolute(const std::string &path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) return real;
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

// Copies the store's files into dest/store once; *settled is false when a
// file changed while it was copied, or a transaction was under way.
std::int32_t copy_store_once(const STORE &store, std::vector<std::string> *files,
                             std::map<std::string, std::string> *contents, bool *settled, std::string *error) {
  *settled = false;
  bool busy = false;
  if (list_store(store, files, &busy, error) != 0) return 1;
  if (busy) return 0;
  std::vector<SEEN> before(files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    if (!see(store.root + "/" + (*files)[i], &before[i])) return 0;
  }
  contents->clear();
  for (const std::string &f : *files) {
    std::string text;
    std::string why;
    if (read_file(store.root + "/" + f, &text, &why) != 0) return 0;  // gone meanwhile
    (*contents)[f] = std::move(text);
  }
  std::vector<std::string> again;
  if (list_store(store, &again, &busy, error) != 0) return 1;
  if (busy || again != *files) return 0;
  for (std::size_t i = 0; i < files->size(); ++i) {
    SEEN after{};
    if (!see(store.root + "/" + (*files)[i], &after) || !(after == before[i])) return 0;
    if ((*contents)[(*files)[i]].size() != static_cast<std::size_t>(before[i].size)) return 0;
  }
  *settled = true;
  return 0;
}

// Reads "key = value" lines.
std::map<std::string, std::string> parse_device_file(const std::string &text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

}  // namespace

std::string admin_store_damage(const ADMIN_DEVICE &d, const P11_MODULE *m) {
  if (!d.nss_db.empty()) {
    // Opening a database that is not there makes a new, empty one: look
    // before the module does.
    for (const char *name : {"key4.db", "cert9.db"}) {
      const std::string path = d.nss_db + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) return path + " is missing";
      if (st.st_size == 0) return path + " is empty";
    }
    return "";
  }
  std::string tokens;
  std::string ignored;
  if (softhsm_token_dir(&tokens, &ignored) != 0) return "";
  DIR *dir = opendir(tokens.c_str());
  if (dir == nullptr) return "";
  auto close_dir = on_scope_exit([&] { closedir(dir); });
  std::size_t folders = 0;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string folder = tokens + "/" + e->d_name;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    ++folders;
    const std::string object = folder + "/token.object";
    // Every login empties it for a moment: only an empty file that stays
    // so (half a second) is damage.
    bool missing = true;
    bool empty = true;
    for (int look = 0; look < 10 && (missing || empty); ++look) {
      if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      missing = stat(object.c_str(), &st) != 0;
      empty = !missing && st.st_size == 0;
    }
    if (missing) return object + " is missing";
    if (empty) return object + " is empty";
  }
  if (m == nullptr || m->fl == nullptr || folders == 0) return "";
  // Each token folder is an initialised token when its token.object reads
  // whole; a truncated one shows as not initialised, or not at all.
  CK_SLOT_ID slots[256];
  CK_ULONG count = 256;
  if (m->fl->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) return "";
  std::size_t initialised = 0;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    if (m->fl->C_GetTokenInfo(slots[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) != 0) {
      ++initialised;
    }
  }
  if (initialised < folders) {
    return "a token folder in " + tokens + " does not read as an initialised token (its token.object is damaged)";
  }
  return "";
}

namespace {

// Copies the store into *files and *contents, then checks that nothing
// changed meanwhile; else again, after a pause that grows, for a few
// seconds at most.
std::int32_t copy_store_settled(const STORE &store, std::vector<std::string> *files,
                                std::map<std::string, std::string> *contents, std::string *error) {
  bool settled = false;
  std::string empty_token;
  for (int attempt = 0; attempt < COPY_ATTEMPTS && !settled; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 + 5 * attempt));
    if (copy_store_once(store, files, contents, &settled, error) != 0) return 1;
    // SoftHSM2 empties token.object for a moment at every login (truncate,
    // then write): an empty one seen whole may be that moment, or damage.
    empty_token.clear();
    if (settled && store.kind == "softhsm2") {
      for (const std::string &f : *files) {
        if (ends_with(f, "/token.object") && (*contents)[f].empty()) empty_token = f;
      }
      if (!empty_token.empty()) settled = false;
    }
  }
  if (!empty_token.empty()) {
    return admin_fail(error, store.root + "/" + empty_token + " is empty: the token is damaged; not backing it up");
  }
  if (!settled) {
    return admin_fail(error, "the store " + store.root +
                                 " kept changing while it was copied; try again when the "
                                 "device is less busy");
  }
  return 0;
}

// What goes into the backup folder, by its path there.
using backup_items = std::vector<std::pair<std::string, const std::string *>>;

// Writes items into root, each file synced, with MANIFEST of their
// digests, then syncs the folders up to root's parent.  Every file and
// folder made goes on *written, in order.
std::int32_t write_backup(const std::string &root, const std::vector<std::string> &files, const backup_items &items,
                          std::vector<std::string> *written, std::string *error) {
  std::vector<const std::string *> texts;
  for (const auto &it : items) texts.push_back(it.second);
  std::vector<std::string> digests;
  if (sha256_hex(texts, &digests, error) != 0) return 1;

  std::vector<std::string> folders = {root + "/ini", root + "/store"};
  for (const std::string &f : files) {
    std::size_t slash = f.find('/');
    if (slash != std::string::npos) folders.push_back(root + "/store/" + f.substr(0, slash));
  }
  for (const std::string &f : folders) {
    struct stat fst;
    if (lstat(f.c_str(), &fst) == 0) continue;
    if (make_folder(f, error) != 0) return 1;
    written->push_back(f);
  }
  std::string manifest;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string path = root + "/" + items[i].first;
    if (write_synced(path, *items[i].second, error) != 0) return 1;
    written->push_back(path);
    manifest += digests[i] + "  " + items[i].first + "\n";
  }
  if (write_synced(root + "/MANIFEST", manifest, error) != 0) return 1;
  written->push_back(root + "/MANIFEST");
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (sync_folder(*it, error) != 0) return 1;
  }
  if (sync_folder(root, error) != 0) return 1;
  const std::size_t slash = root.rfind('/');
  return sync_folder(slash == 0 ? "/" : root.substr(0, slash), error);
}

}  // namespace

std::int32_t admin_backup(const std::string &ini, const std::string &dir, ADMIN_BACKUP_RESULT *result,
                          std::string *error) {
  const std::string ini_path = absolute(ini_path_or_default(ini));
  QMCSP_CONFIG config;
  std::string why;
  if (config_load(ini_path, &config, &why) != CONFIG_OK) return admin_fail(error, why);
  STORE store;
  if (store_of(config, &store, error) != 0) return 1;
  if (dir.empty()) return admin_fail(error, "no backup folder given");
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0) return admin_fail(error, dir + " exists already; give a new folder");
  if (mkdir(dir.c_str(), 0700) != 0) return admin_fail(error, "cannot create " + dir + ": " + errno_text());
  const std::string root = absolute(dir);
  bool done = false;
  std::vector<std::string> written;
  auto undo = on_scope_exit([&] {
    if (done) return;
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      if (unlink(it->c_str()) != 0) rmdir(it->c_str());
    }
    rmdir(root.c_str());
  });

  std::vector<std::string> files;
  std::map<std::string, std::string> contents;
  if (copy_store_settled(store, &files, &contents, error) != 0) return 1;
  std::string ini_text;
  if (read_file(ini_path, &ini_text, error) != 0) return 1;
  const std::string device_text = "# qmcsp-admin backup: the device these files belong to.\nkind = " + store.kind +
                                  "\nstore = " + store.root + "\nini = " + ini_path +
                                  "\ntoken_uri = " + config.token_uri + "\ntoken_label = " + config.token_label + "\n";

  backup_items items;
  items.emplace_back("DEVICE", &device_text);
  items.emplace_back("ini/qmcrypt.ini", &ini_text);
  for (const std::string &f : files) items.emplace_back("store/" + f, &contents[f]);
  if (write_backup(root, files, items, &written, error) != 0) return 1;
  done = true;
  if (result != nullptr) {
    result->dir = root;
    result->kind = store.kind;
    result->store = store.root;
    result->files = files.size();
  }
  return 0;
}

namespace {

// Every file the backup's MANIFEST lists, read and checked against its
// digest, into *names (in the manifest's order) and *contents.
std::int32_t read_backup(const std::string &root, std::vector<std::string> *names,
                         std::map<std::string, std::string> *contents, std::string *error) {
  std::string manifest;
  if (read_file(root + "/MANIFEST", &manifest, error) != 0) return 1;
  std::vector<std::string> wanted;
  std::size_t start = 0;
  while (start < manifest.size()) {
    std::size_t end = manifest.find('\n', start);
    if (end == std::string::npos) end = manifest.size();
    const std::string line = manifest.substr(start, end - start);
    start = end + 1;
    if (line.size() < 67 || line.compare(64, 2, "  ") != 0) {
      return admin_fail(error, root + "/MANIFEST is malformed");
    }
    const std::string name = line.substr(66);
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) {
      return admin_fail(error, root + "/MANIFEST names a file outside the backup: " + name);
    }
    wanted.push_back(line.substr(0, 64));
    names->push_back(name);
  }
  std::vector<const std::string *> texts;
  for (const std::string &n : *names) {
    if (read_file(root + "/" + n, &(*contents)[n], error) != 0) return 1;
  }
  for (const std::string &n : *names) texts.push_back(&(*contents)[n]);
  std::vector<std::string> digests;
  if (sha256_hex(texts, &digests, error) != 0) return 1;
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (digests[i] != wanted[i]) {
      return admin_fail(error,
                        root + "/" + (*names)[i] + " does not match its digest in MANIFEST: the backup is damaged");
    }
  }
  return 0;
}

// The device to restore into *target: the one the INI file ini_path
// names; a backup of another device is put there only when forced.  *why
// holds what the reading of the backup's settings left in it.
std::int32_t restore_target(const std::string &root, const std::string &ini_path, bool force,
                            std::map<std::string, std::string> &device, const QMCSP_CONFIG &saved, std::string *why,
                            STORE *target, std::string *error) {
  QMCSP_CONFIG current;
  const bool have_current = config_load(ini_path, &current, why) == CONFIG_OK;
  if (have_current) {
    if (store_of(current, target, error) != 0) return 1;
  } else {
    target->kind = device["kind"];
    target->root = device["store"];
  }
  std::string other;
  if (target->kind != device["kind"]) {
    other = "a " + device["kind"] + " device, not " + target->kind;
  } else if (target->root != device["store"]) {
    other = "the device whose store was " + device["store"] + ", not " + target->root;
  } else if (have_current && current.token_uri != saved.token_uri) {
    other = "the token " + saved.token_uri + ", not " + current.token_uri;
  } else if (!have_current && ini_path != device["ini"]) {
    other = "the device of " + device["ini"] + " (" + ini_path + " does not read: " + *why + ")";
  }
  if (!other.empty() && !force) {
    return admin_fail(error, "the backup in " + root + " is of " + other + "; not restoring it (--force does)");
  }
  if (target->root.empty() || target->root.front() != '/') return admin_fail(error, "no store to restore into");
  return 0;
}

// The backup's store files, each written under a temporary name beside its
// place and synced; their (temporary, final) paths go on *moves, the
// folders that hold them on *folders and their paths in the store on *keep.
std::int32_t write_restore_files(const STORE &target, const std::vector<std::string> &names,
                                 std::map<std::string, std::string> &contents,
                                 std::vector<std::pair<std::string, std::string>> *moves,
                                 std::vector<std::string> *folders, std::vector<std::string> *keep,
                                 std::string *error) {
  for (const std::string &n : names) {
    if (n.compare(0, 6, "store/") != 0) continue;
    const std::string rel = n.substr(6);
    const std::string final_path = target.root + "/" + rel;
    std::size_t slash = rel.rfind('/');
    if (slash != std::string::npos) {
      const std::string folder = target.root + "/" + rel.substr(0, slash);
      if (make_folder(folder, error) != 0) return 1;
      if (std::find(folders->begin(), folders->end(), folder) == folders->end()) folders->push_back(folder);
    }
    const std::string tmp = final_path + ".qmcsp-restore";
    if (write_synced(tmp, contents[n], error) != 0) return 1;
    moves->emplace_back(tmp, final_path);
    keep->push_back(rel);
  }
  return 0;
}

// Removes the files of the store that the backup does not hold, and the
// SQLite side files of folders (a hot journal would be rolled back into the
// restored database).  Only in the folders the backup holds: a SoftHSM2
// token folder the backup does not know is another token's, and stays.
void remove_strays(const STORE &target, const std::vector<std::string> &keep, const std::vector<std::string> &folders) {
  auto folder_of = [](const std::string &rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
  };
  std::vector<std::string> kept_folders;
  for (const std::string &k : keep) kept_folders.push_back(folder_of(k));
  std::vector<std::string> present;
  bool busy = false;
  std::string ignored;
  if (list_store(target, &present, &busy, &ignored) == 0 || busy) {
    for (const std::string &p : present) {
      if (ends_with(p, ".qmcsp-restore")) continue;
      if (std::find(kept_folders.begin(), kept_folders.end(), folder_of(p)) == kept_folders.end()) continue;
      if (std::find(keep.begin(), keep.end(), p) == keep.end()) unlink((target.root + "/" + p).c_str());
    }
  }
  for (const std::string &f : folders) {
    if (DIR *d = opendir(f.c_str())) {
      while (dirent *e = readdir(d)) {
        if (is_sqlite_side_file(e->d_name)) unlinkat(dirfd(d), e->d_name, 0);
      }
      closedir(d);
    }
  }
}

// Puts the backup's store files in place: each under a temporary name
// beside its place, synced; then the files the backup does not hold are
// removed, every file is renamed into place and the folders are synced.
// *keep: the files' paths in the store.
std::int32_t restore_store(const STORE &target, const std::vector<std::string> &names,
                           std::map<std::string, std::string> &contents, std::vector<std::string> *keep,
                           std::string *error) {
  std::vector<std::pair<std::string, std::string>> moves;  // temporary, final
  std::vector<std::string> folders = {target.root};
  auto undo = on_scope_exit([&] {
    for (auto &m : moves) unlink(m.first.c_str());
  });
  if (make_folder(target.root, error) != 0) return 1;
  if (write_restore_files(target, names, contents, &moves, &folders, keep, error) != 0) return 1;
  remove_strays(target, *keep, folders);
  for (auto &m : moves) {
    if (rename(m.first.c_str(), m.second.c_str()) != 0) {
      return admin_fail(error, "cannot put " + m.second + " in place: " + errno_text());
    }
  }
  moves.clear();
  for (const std::string &f : folders) {
    if (sync_folder(f, error) != 0) return 1;
  }
  return 0;
}

// The INI file at ini_path made text, when it is missing or differs.
std::int32_t restore_ini(const std::string &ini_path, const std::string &text, std::string *error) {
  std::string ini_text;
  std::string ini_why;
  if (read_file(ini_path, &ini_text, &ini_why) == 0 && ini_text == text) return 0;
  const std::string tmp = ini_path + ".qmcsp-restore";
  if (write_synced(tmp, text, error) != 0) return 1;
  if (rename(tmp.c_str(), ini_path.c_str()) != 0) {
    unlink(tmp.c_str());
    return admin_fail(error, "cannot put " + ini_path + " in place: " + errno_text());
  }
  std::size_t slash = ini_path.rfind('/');
  return sync_folder(slash == 0 ? "/" : ini_path.substr(0, slash), error);
}

}  // namespace

std::int32_t admin_restore(const std::string &dir, const std::string &ini, bool force, ADMIN_BACKUP_RESULT *result,
                           std::string *error) {
  const std::string root = absolute(dir);
  std::vector<std::string> names;
  std::map<std::string, std::string> contents;
  if (read_backup(root, &names, &contents, error) != 0) return 1;
  if (contents.count("DEVICE") == 0 || contents.count("ini/qmcrypt.ini") == 0) {
    return admin_fail(error, root + " is no backup made by qmcsp-admin backup (no DEVICE or ini/qmcrypt.ini)");
  }
  auto device = parse_device_file(contents["DEVICE"]);
  QMCSP_CONFIG saved;
  std::string why;
  if (config_parse(contents["ini/qmcrypt.ini"], &saved, &why) != CONFIG_OK) {
    return admin_fail(error, "the backup's settings: " + why);
  }

  const std::string ini_path = absolute(ini_path_or_default(ini));
  STORE target;
  if (restore_target(root, ini_path, force, device, saved, &why, &target, error) != 0) return 1;
  std::vector<std::string> keep;
  if (restore_store(target, names, contents, &keep, error) != 0) return 1;
  if (restore_ini(ini_path, contents["ini/qmcrypt.ini"], error) != 0) return 1;
  if (result != nullptr) {
    result->dir = root;
    result->kind = target.kind;
    result->store = target.root;
    result->files = keep.size();
  }
  return 0;
}
