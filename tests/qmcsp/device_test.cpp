// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of libqmcsp.so on a throwaway device (SoftHSM2, or NSS
// softoken with QMCSP_E2E_BACKEND=nss), with OpenSSL as the oracle for the
// ciphers and for the generated keys.
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "admin.h"
#include "config.h"
#include "device_fixture.h"
#include "file_trust.h"
#include "support/openssl_keys.h"
#include "p11.h"
#include "qmcsp_key_records.h"
#include "scope_guard.h"
#include "status.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// AES-128 without padding, by OpenSSL: CBC with a zero IV, or ECB.
Bytes openssl_aes(const EVP_CIPHER *cipher, const uint8_t *key, const Bytes &in, bool encrypt) {
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0;
  int tail = 0;
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

int run(const std::string &command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes read_all(const std::string &path) {
  Bytes out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// ---- Sessions ----------------------------------------------------------

TEST_F(DeviceTest, WrongPinFailsAndStoresNoHandle) {
  for (uint32_t before : {0u, 0xDEADBEEFu}) {
    uint32_t h = before;
    EXPECT_NE(api_.Init(&h, WINDOWS_CONFIG_PATH, "Ab3$efgX"), 0);
    EXPECT_EQ(h, before);
  }
  // The refusals neither locked the token nor left anything half open.
  uint32_t h = open();
  EXPECT_EQ(api_.End(&h), 0);
  EXPECT_EQ(h, 0u);
}

TEST_F(DeviceTest, InitRefusesABadSetup) {
  struct CASE {
    const char *what;
    std::string ini;  // empty: no file at all
  };
  // The device's token (with its database for NSS); the module apart.
  const std::string tok = token_lines_;
  const std::string dev = module_line_ + token_lines_;
  const std::string by_uri = "[pkcs11]\n" + module_line_ + db_line_ + "token_uri = pkcs11:token=" + uri_token_;
  const CASE cases[] = {
      {"missing file", ""},
      {"malformed file", "[pkcs11]\n" + dev + "this line is neither\n"},
      {"unknown key", "[pkcs11]\n" + dev + "slot = 1\n"},
      {"relative module path", "[pkcs11]\n" + tok + "module = libsofthsm2.so\n"},
      {"module that does not exist", "[pkcs11]\n" + tok + "module = /nonexistent/libp11.so\n"},
      {"library that is no PKCS#11 module", "[pkcs11]\n" + tok + "module = " + QMCSP_LIBRARY + "\n"},
      {"unknown token", "[pkcs11]\n" + module_line_ + db_line_ + "token_label = no-such-token\n"},
      {"unknown master key", "[pkcs11]\n" + dev + "master_key_label = no-such-key\n"},
      {"token URI of another serial", by_uri + ";serial=1234567890abcdef\n"},
      {"token URI of another model", by_uri + ";model=no%20such%20model\n"},
      {"token URI that names an object", by_uri + ";object=qmcsp-master-key\n"},
      {"token label and URI both", "[pkcs11]\n" + dev + "token_uri = pkcs11:token=" + uri_token_ + "\n"},
      {"module name p11-kit does not know", "[pkcs11]\n" + tok + "module = no-such-module\n"},
      {"extractable master key", "[pkcs11]\n" + dev + "master_key_label = " + EXTRACTABLE_KEY_LABEL + "\n"},
      {"master key that is not sensitive", "[pkcs11]\n" + dev + "master_key_label = " + NOT_SENSITIVE_KEY_LABEL + "\n"},
  };
  int i = 0;
  for (const CASE &c : cases) {
    std::string path = dir_ + "/absent.ini";
    if (!c.ini.empty()) path = write_file("bad" + std::to_string(i++) + ".ini", c.ini);
    uint32_t h = 0;
    EXPECT_NE(api_.Init(&h, path.c_str(), USER_PIN), 0) << c.what;
    EXPECT_EQ(h, 0u) << c.what;
  }
  uint32_t h = 0;
  EXPECT_NE(api_.Init(&h, ini_.c_str(), ""), 0) << "empty PIN";
  EXPECT_NE(api_.Init(nullptr, ini_.c_str(), USER_PIN), 0);
  EXPECT_NE(api_.Init(&h, nullptr, USER_PIN), 0);
  EXPECT_NE(api_.Init(&h, ini_.c_str(), nullptr), 0);
  EXPECT_EQ(h, 0u);
}

TEST_F(DeviceTest, ALoadedModuleServesOneDatabase) {
  if (!nss_) GTEST_SKIP() << "an NSS softoken device only (QMCSP_E2E_BACKEND=nss)";
  // A second database, with a master key of its own.
  ADMIN_PIN user{};
  user.len = std::strlen(USER_PIN);
  std::memcpy(user.text, USER_PIN, user.len);
  ADMIN_DEVICE device;
  device.module = module_;
  ADMIN_INIT_RESULT other;
  std::string error;
  ASSERT_EQ(admin_init_nss(dir_ + "/other", device, user, &other, &error), 0) << error;

  // While a session holds the module on the first database, settings that
  // name the second are refused: the module would serve them from the
  // first one.
  uint32_t first = open(ini_.c_str());
  uint32_t h = 0;
  EXPECT_NE(api_.Init(&h, other.ini_path.c_str(), USER_PIN), 0);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(api_.End(&first), 0);
  // A folder without a database is refused, and none is made there.
  const std::string empty = dir_ + "/no-database";
  ASSERT_TRUE(std::filesystem::create_directory(empty));
  const std::string none = write_file("none.ini", "[pkcs11]\n" + module_line_ + "token_label = " + token_label_ +
                                                      "\nnss_db = " + empty + "\n");
  EXPECT_NE(api_.Init(&h, none.c_str(), USER_PIN), 0);
  EXPECT_TRUE(std::filesystem::is_empty(empty));
  // With the module finalised, the second database opens, and the first
  // is refused while it is held.
  uint32_t second = open(other.ini_path.c_str());
  EXPECT_NE(api_.Init(&h, ini_.c_str(), USER_PIN), 0);
  EXPECT_EQ(h, 0u);
  // Each database's master key is its own: the same plaintext seals to
  // other bytes than under the first database's key.
  Bytes in(32, 0x5A), under_second(32), under_first(32);
  uint32_t n = 0;
  EXPECT_EQ(api_.enc_master(second, in.data(), 32, under_second.data(), &n), 0);
  EXPECT_EQ(api_.End(&second), 0);
  first = open(ini_.c_str());
  EXPECT_EQ(api_.enc_master(first, in.data(), 32, under_first.data(), &n), 0);
  EXPECT_EQ(api_.End(&first), 0);
  EXPECT_NE(under_first, under_second);
}

TEST_F(DeviceTest, WindowsPathIsReadThroughQmcspConf) {
  // A POSIX path is read as given.
  uint32_t h = open(ini_.c_str());
  EXPECT_EQ(api_.End(&h), 0);
  // The Windows path: QMCSP_CONF names the file; without it the default
  // /etc/qmcsp/qmcrypt.ini, which does not name this test's token.
  h = open(WINDOWS_CONFIG_PATH);
  EXPECT_EQ(api_.End(&h), 0);
  std::string saved = std::getenv("QMCSP_CONF");
  unsetenv("QMCSP_CONF");
  EXPECT_NE(api_.Init(&h, WINDOWS_CONFIG_PATH, USER_PIN), 0);
  setenv("QMCSP_CONF", saved.c_str(), 1);
  EXPECT_EQ(h, 0u);
}

TEST_F(DeviceTest, InitRefusesFilesOthersCouldChange) {
  // A copy of the module, so that its mode can be set; a good INI for it.
  const std::string module = dir_ + "/module.so";
  std::filesystem::copy_file(module_, module, std::filesystem::copy_options::overwrite_existing);
  const std::string uri = "token_uri = " + token_uri_ + "\n" + db_line_;
  struct CASE {
    const char *what;
    mode_t ini_mode;
    mode_t module_mode;
    uid_t module_owner;  // (uid_t)-1: leave it
  };
  const auto keep = static_cast<uid_t>(-1);
  const CASE cases[] = {
      {"INI that others may write", 0606, 0755, keep},     {"INI that its group may write", 0660, 0755, keep},
      {"module that others may write", 0600, 0757, keep},  {"module that its group may write", 0600, 0775, keep},
      {"module owned by another user", 0600, 0755, 65534},
  };
  int i = 0;
  for (const CASE &c : cases) {
    if (c.module_owner != keep && geteuid() != 0) continue;  // only root can give a file away
    const std::string ini =
        write_file("trust" + std::to_string(i++) + ".ini", "[pkcs11]\nmodule = " + module + "\n" + uri);
    ASSERT_EQ(chmod(ini.c_str(), c.ini_mode), 0);
    ASSERT_EQ(chmod(module.c_str(), c.module_mode), 0);
    ASSERT_EQ(chown(module.c_str(), c.module_owner == keep ? geteuid() : c.module_owner, keep), 0);
    uint32_t h = 0;
    EXPECT_NE(api_.Init(&h, ini.c_str(), USER_PIN), 0) << c.what;
    EXPECT_EQ(h, 0u) << c.what;
    std::string why;
    QMCSP_CONFIG config;
    if (c.ini_mode & 022) {
      EXPECT_EQ(config_load(ini, &config, &why), CONFIG_UNTRUSTED) << c.what;
      EXPECT_NE(why.find(ini + ": mode 0" + std::to_string(c.ini_mode / 64) + std::to_string(c.ini_mode / 8 % 8) +
                         std::to_string(c.ini_mode % 8) + " lets its group or others write it"),
                std::string::npos)
          << why;
    } else {
      P11_MODULE m;
      EXPECT_NE(p11_open_module(module, &m, &why), QMCSP_OK) << c.what;
      EXPECT_NE(why.find("not loading the module " + module + ": "), std::string::npos) << why;
    }
  }
  ASSERT_EQ(chown(module.c_str(), geteuid(), keep), 0);
}

TEST_F(DeviceTest, ModulesInFoldersOthersCouldChangeAreRefused) {
  // The rules are the loader's, whatever the token: checked on SoftHSM2.
  if (nss_) GTEST_SKIP() << "a SoftHSM2 device only";
  // The module by a link in a folder of each kind: the folder the link is
  // in is on the way to the module, and whoever may write it could point
  // the link elsewhere.
  std::string why;
  P11_MODULE reference;
  ASSERT_EQ(p11_open_module(QMCSP_DEFAULT_MODULE, &reference, &why), QMCSP_OK) << why;
  struct CASE {
    const char *folder;
    mode_t mode;
    uid_t owner;          // (uid_t)-1: the caller
    const char *refusal;  // empty: the module loads
  };
  const auto keep = static_cast<uid_t>(-1);
  const CASE cases[] = {
      {"modules-private", 0700, keep, ""},
      {"modules-sticky", 01777, keep, ""},  // as /tmp
      {"modules-group", 0775, keep, "writable by its group (mode 0775)"},
      {"modules-open", 0777, keep, "writable by others (mode 0777)"},
      {"modules-stranger", 0755, 65534, "is owned by uid 65534"},
  };
  for (const CASE &c : cases) {
    if (c.owner != keep && geteuid() != 0) continue;  // only root can give a folder away
    const std::string folder = dir_ + "/" + c.folder;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string module = folder + "/module.so";
    ASSERT_EQ(symlink(QMCSP_DEFAULT_MODULE, module.c_str()), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.owner != keep) {
      ASSERT_EQ(chown(folder.c_str(), c.owner, keep), 0);
    }
    const std::string ini = write_file(std::string(c.folder) + ".ini",
                                       "[pkcs11]\nmodule = " + module + "\ntoken_uri = " + token_uri_ + "\n");
    P11_MODULE m;
    uint32_t h = 0;
    if (c.refusal[0] == '\0') {
      ASSERT_EQ(p11_open_module(module, &m, &why), QMCSP_OK) << c.folder << ": " << why;
      // The same module file, the same loaded module.
      EXPECT_EQ(m.fl, reference.fl) << c.folder;
      p11_close_module(&m);
      h = open(ini.c_str());
      EXPECT_EQ(api_.End(&h), 0);
    } else {
      EXPECT_NE(p11_open_module(module, &m, &why), QMCSP_OK) << c.folder;
      EXPECT_EQ(why.rfind("not loading the module " + module + ": folder " + folder + " ", 0), 0u) << why;
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      EXPECT_NE(api_.Init(&h, ini.c_str(), USER_PIN), 0) << c.folder;
      EXPECT_EQ(h, 0u);
    }
    ASSERT_EQ(chown(folder.c_str(), geteuid(), keep), 0);
  }
  p11_close_module(&reference);
}

TEST_F(DeviceTest, TheModuleLoadedIsTheFileThatWasChecked) {
  std::string why;
  P11_MODULE first;
  P11_MODULE second;
  ASSERT_EQ(p11_open_module(QMCSP_DEFAULT_MODULE, &first, &why), QMCSP_OK) << why;
  ASSERT_EQ(p11_open_module(QMCSP_DEFAULT_MODULE, &second, &why), QMCSP_OK) << why;
  // Sessions share a module by its function list: two loads give one.
  EXPECT_EQ(first.fl, second.fl);
  // Another module file loaded while that one stays loaded is the other
  // module, not the loaded one under a name that stood for it before.
  for (int i = 0; i < 2; ++i) {
    P11_MODULE other;
    ASSERT_EQ(p11_open_module("p11-kit-proxy", &other, &why), QMCSP_OK) << why;
    CK_INFO info;
    ASSERT_EQ(other.fl->C_GetInfo(&info), CKR_OK);
    EXPECT_NE(other.fl, first.fl);
    EXPECT_EQ(p11_label_text(info.manufacturerID), "PKCS#11 Kit");
    p11_close_module(&other);
  }

  // The link is checked and opened, then swapped for a library that is no
  // module before the load: what is loaded is the file that was opened.
  const std::string link = dir_ + "/swapped-module.so";
  const std::string next = dir_ + "/swapped-module.next";
  ASSERT_EQ(symlink(QMCSP_DEFAULT_MODULE, link.c_str()), 0);
  TRUSTED_FILE file;
  ASSERT_EQ(file_open_trusted(link, FILE_TRUST::SETTING, &file, &why), TRUST_OPEN::OK) << why;
  ASSERT_EQ(symlink(QMCSP_LIBRARY, next.c_str()), 0);
  ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
  P11_MODULE loaded;
  ASSERT_EQ(p11_load_module(file, link, &loaded, &why), QMCSP_OK) << why;
  EXPECT_EQ(loaded.fl, first.fl);
  p11_close_module(&loaded);
  // Opened afresh, the link now leads to the library that is no module.
  P11_MODULE after;
  EXPECT_NE(p11_open_module(link, &after, &why), QMCSP_OK);
  p11_close_module(&second);
  p11_close_module(&first);
}

TEST_F(DeviceTest, AModuleByNameRunsNoOtherRegisteredModule) {
  // A HOME whose p11-kit folder registers, beside good modules, a library
  // that leaves a marker when any code of it runs.  p11-kit (and the
  // stand-in) read no user configuration as root: as root the cases run
  // in a child process as nobody, with a SoftHSM2 configuration of its
  // own (no tokens) that nobody may read.
  char tmpl[] = "/tmp/qmcsp-by-name-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  const std::string home = base + "/home";
  const std::string modules = home + "/.config/pkcs11/modules";
  std::filesystem::create_directories(modules);
  std::filesystem::create_directories(base + "/tokens");
  const std::string marker = base + "/marker";
  const std::string evil = base + "/evil.so";
  const std::string loose = base + "/loose.so";
  for (const std::string &copy : {evil, loose}) {
    std::filesystem::copy_file(QMCSP_MARKER_MODULE, copy, std::filesystem::copy_options::overwrite_existing);
  }
  ASSERT_EQ(chmod(evil.c_str(), 0755), 0);
  ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
  const std::string softhsm_conf = base + "/softhsm2.conf";
  struct REGISTERED {
    const char *name;
    std::string module;
    mode_t mode;  // of the .module file
  };
  const REGISTERED registered[] = {
      {"evil", evil, 0666},                  // a .module file anyone may change
      {"loose", loose, 0600},                // a module file anyone may change
      {"mine", QMCSP_DEFAULT_MODULE, 0600},  // a good one of the user's
  };
  auto put = [](const std::string &path, const std::string &text, mode_t mode) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return chmod(path.c_str(), mode) == 0;
  };
  for (const REGISTERED &r : registered) {
    ASSERT_TRUE(put(modules + "/" + r.name + ".module", "module: " + r.module + "\n", r.mode));
  }
  ASSERT_TRUE(put(softhsm_conf, "directories.tokendir = " + base + "/tokens\nobjectstore.backend = file\n", 0600));
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  for (const auto &entry : std::filesystem::recursive_directory_iterator(base)) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, static_cast<gid_t>(-1)), 0);
  }
  ASSERT_EQ(chown(base.c_str(), user, static_cast<gid_t>(-1)), 0);

  struct CASE {
    const char *name;
    const char *refusal;  // empty: it loads
  };
  const CASE cases[] = {
      {"softhsm2", ""},  // registered by the system
      {"mine", ""},
      {"evil", "evil.module: mode 0666 lets its group or others write it"},
      {"loose", "not loading the module "},
  };
  // The child writes what went wrong, one line each, to the pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    std::string out;
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) out += "cannot become nobody\n";
    setenv("HOME", home.c_str(), 1);
    setenv("SOFTHSM2_CONF", softhsm_conf.c_str(), 1);
    setenv("QMCSP_TEST_MARKER", marker.c_str(), 1);
    for (const CASE &c : cases) {
      P11_MODULE m;
      std::string why;
      const bool loaded = p11_open_module(c.name, &m, &why) == QMCSP_OK;
      p11_close_module(&m);
      if (c.refusal[0] == '\0' && !loaded) out += std::string(c.name) + ": not loaded: " + why + "\n";
      if (c.refusal[0] != '\0' && (loaded || why.find(c.refusal) == std::string::npos)) {
        out += std::string(c.name) + ": not refused as expected: " + why + "\n";
      }
      struct stat st;
      if (stat(marker.c_str(), &st) == 0) out += std::string(c.name) + ": a registered module's code ran\n";
    }
    if (write(report[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(2);
    _exit(0);
  }
  close(report[1]);
  std::string failures;
  char buf[512];
  ssize_t n = 0;
  while ((n = read(report[0], buf, sizeof buf)) > 0) failures.append(buf, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failures, "");

  // Root takes no module from HOME.
  if (root) {
    const char *saved = std::getenv("HOME");
    const std::string saved_home = saved != nullptr ? saved : "";
    setenv("HOME", home.c_str(), 1);
    P11_MODULE m;
    std::string why;
    EXPECT_NE(p11_open_module("mine", &m, &why), QMCSP_OK);
    EXPECT_NE(why.find("no module named 'mine'"), std::string::npos) << why;
    if (saved != nullptr) {
      setenv("HOME", saved_home.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

TEST_F(DeviceTest, AdminStatusReportsTheMasterKeysAttributes) {
  struct CASE {
    const char *label;
    int code;
    const char *says;
  };
  const CASE cases[] = {
      {KNOWN_KEY_LABEL, 0, "present (AES-128, sensitive: yes, extractable: no)"},
      {EXTRACTABLE_KEY_LABEL, 1,
       "is extractable; a master key must be sensitive and never extractable (sensitive: yes, extractable: yes)"},
      {NOT_SENSITIVE_KEY_LABEL, 1,
       "is not sensitive; a master key must be sensitive and never extractable "
       "(sensitive: no, extractable: no)"},
  };
  for (const CASE &c : cases) {
    // An NSS device's database is named in its INI file only.
    const std::string device =
        nss_ ? " --ini " + write_file(std::string(c.label) + ".ini", "[pkcs11]\n" + module_line_ + db_line_ +
                                                                         "token_uri = " + token_uri_ +
                                                                         "\nmaster_key_label = " + c.label + "\n")
             : " --token-uri '" + token_uri_ + "' --label " + c.label;
    const std::string cmd =
        std::string(QMCSP_ADMIN) + " status" + device + " --pin-file " + pin_file_ + " > " + dir_ + "/status.out 2>&1";
    EXPECT_EQ(run(cmd), c.code) << c.label;
    const Bytes out = read_all(dir_ + "/status.out");
    const std::string text(out.begin(), out.end());
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST_F(DeviceTest, TokenByUriAndModuleByName) {
  // The URI qmcsp-admin init wrote (label and serial), a URI of the label
  // alone, and the module by its p11-kit name and through p11-kit's proxy.
  const std::string uri = "token_uri = pkcs11:token=" + uri_token_ + "\n" + db_line_;
  std::vector<std::string> cases = {
      "",  // ini_ itself
      "[pkcs11]\n" + module_line_ + uri,
  };
  // NSS softoken is registered with no p11-kit: its database comes from
  // the INI file, which the proxy cannot pass on.
  if (!nss_) {
    cases.push_back("[pkcs11]\nmodule = softhsm2\n" + uri);
    cases.push_back("[pkcs11]\nmodule = p11-kit-proxy\ntoken_uri = " + token_uri_ + "\n");
  }
  int i = 0;
  for (const std::string &text : cases) {
    const std::string path = text.empty() ? ini_ : write_file("road" + std::to_string(i++) + ".ini", text);
    uint32_t h = open(path.c_str());
    Bytes in(32, 0x42), env(32);
    uint32_t n = 0;
    EXPECT_EQ(api_.enc_master(h, in.data(), 32, env.data(), &n), 0) << text;
    EXPECT_EQ(api_.End(&h), 0) << text;
  }
}

TEST_F(DeviceTest, ServerStoppedMidRunFailsCleanlyAndComesBack) {
  if (!remote_) GTEST_SKIP() << "runs over p11-kit's remoting only (QMCSP_E2E_REMOTE=1)";
  uint32_t h = open();
  Bytes in = random_bytes(64, 5);
  Bytes env(64);
  uint32_t n = 0;
  ASSERT_EQ(api_.enc_master(h, in.data(), 64, env.data(), &n), 0);

  stop_server();
  Bytes out(64, 0xEE);
  n = 77;
  EXPECT_NE(api_.enc_master(h, in.data(), 64, out.data(), &n), 0);
  EXPECT_NE(api_.dec_master(h, env.data(), 64, out.data(), &n), 0);
  const uint8_t key[16] = {};
  EXPECT_NE(api_.ssf33_encrypt(h, 1, key, 16, in.data(), 64, out.data(), &n), 0);
  EXPECT_EQ(n, 77u) << "no length reported";
  EXPECT_EQ(out, Bytes(64, 0xEE)) << "nothing written";
  uint32_t again = 0;
  EXPECT_NE(api_.Init(&again, WINDOWS_CONFIG_PATH, USER_PIN), 0);
  EXPECT_EQ(again, 0u);
  api_.End(&h);  // the logout cannot reach the token; the handle is gone all the same
  EXPECT_EQ(h, 0u);

  std::string why;
  ASSERT_TRUE(restart_server(&why)) << why;
  h = open();
  Bytes back(64);
  ASSERT_EQ(api_.dec_master(h, env.data(), 64, back.data(), &n), 0);
  EXPECT_EQ(back, in);
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, CallsAfterEndFail) {
  uint32_t h = open();
  const uint32_t old = h;
  ASSERT_EQ(api_.End(&h), 0);
  EXPECT_EQ(h, 0u);

  Bytes in(16, 0x5A);
  Bytes out(16, 0);
  const uint8_t key[16] = {};
  const uint8_t f4[4] = {0x01, 0x00, 0x01, 0x00};
  RSA_PUBLIC_KEY pub;
  RSA_PRIVATE_KEY priv;
  // The closed handle, the zero handle and one never handed out.
  for (uint32_t bad : {old, 0u, old + 1000u}) {
    uint32_t n = 0;
    EXPECT_NE(api_.enc_master(bad, in.data(), 16, out.data(), &n), 0) << bad;
    EXPECT_NE(api_.dec_master(bad, in.data(), 16, out.data(), &n), 0) << bad;
    EXPECT_NE(api_.ssf33_encrypt(bad, 1, key, 16, in.data(), 16, out.data(), &n), 0) << bad;
    EXPECT_NE(api_.ssf33_decrypt(bad, 1, key, 16, in.data(), 16, out.data(), &n), 0) << bad;
    EXPECT_NE(api_.ssf33_encrypt(bad, 1, key, 16, in.data(), 0, out.data(), &n), 0) << bad;
    EXPECT_NE(api_.generate_rsa_key_pair(bad, 0, 1024, f4, 4, &pub, &priv), 0) << bad;
    uint32_t again = bad;
    EXPECT_NE(api_.End(&again), 0) << bad;
    EXPECT_EQ(again, bad);
  }
}

TEST_F(DeviceTest, SessionsAreIndependent) {
  uint32_t a = open();
  uint32_t b = open(known_ini_.c_str());  // same token, the other master key
  EXPECT_NE(a, b);
  // The token is logged in already, yet a wrong PIN is still refused.
  uint32_t c = 0;
  EXPECT_NE(api_.Init(&c, WINDOWS_CONFIG_PATH, "Ab3$efgX"), 0);
  EXPECT_EQ(c, 0u);

  Bytes in = random_bytes(64, 1);
  Bytes ea(64), eb(64);
  uint32_t n = 0;
  ASSERT_EQ(api_.enc_master(a, in.data(), 64, ea.data(), &n), 0);
  ASSERT_EQ(api_.enc_master(b, in.data(), 64, eb.data(), &n), 0);
  EXPECT_NE(ea, eb);  // each session uses the master key its INI names

  // Closing one leaves the other logged in and working.
  ASSERT_EQ(api_.End(&a), 0);
  Bytes back(64);
  ASSERT_EQ(api_.dec_master(b, eb.data(), 64, back.data(), &n), 0);
  EXPECT_EQ(back, in);
  ASSERT_EQ(api_.End(&b), 0);

  // With the last session gone the module was finalised; it comes back.
  uint32_t d = open();
  ASSERT_EQ(api_.dec_master(d, ea.data(), 64, back.data(), &n), 0);
  EXPECT_EQ(back, in);
  EXPECT_EQ(api_.End(&d), 0);
}

// ---- Lost sessions, fork() and SIGPIPE ---------------------------------

// Whether SIGPIPE is blocked in, and pending for, the calling thread.
bool sigpipe_blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}
bool sigpipe_pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST_F(DeviceTest, SessionsComeBackByThemselvesAfterTheServerRestarts) {
  if (!remote_) GTEST_SKIP() << "runs over p11-kit's remoting only (QMCSP_E2E_REMOTE=1)";
  // Two sessions on the module, under different master keys: each must
  // come back on its own key.
  uint32_t h = open();
  uint32_t k = open(known_ini_.c_str());
  const Bytes in = random_bytes(96, 11);
  const Bytes expected = openssl_aes(EVP_aes_128_cbc(), KNOWN_MASTER_KEY, in, true);
  Bytes env(96);
  uint32_t n = 0;
  ASSERT_EQ(api_.enc_master(h, in.data(), 96, env.data(), &n), 0);

  stop_server();
  Bytes out(96, 0xEE);
  n = 77;
  EXPECT_NE(api_.enc_master(k, in.data(), 96, out.data(), &n), 0);
  EXPECT_EQ(n, 77u) << "no length reported";
  EXPECT_EQ(out, Bytes(96, 0xEE)) << "nothing written";
  std::string why;
  ASSERT_TRUE(restart_server(&why)) << why;

  // The same handles, without QMCSP_Init: the server was restarted once
  // with a failed call in between, then again with none.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Bytes back(96);
    ASSERT_EQ(api_.dec_master(h, env.data(), 96, back.data(), &n), 0);
    EXPECT_EQ(back, in);
    Bytes known(96);
    ASSERT_EQ(api_.enc_master(k, in.data(), 96, known.data(), &n), 0);
    EXPECT_EQ(known, expected);
    const uint8_t f4[4] = {0x01, 0x00, 0x01, 0x00};
    RSA_PUBLIC_KEY pub;
    RSA_PRIVATE_KEY priv;
    ASSERT_EQ(api_.generate_rsa_key_pair(h, 0, 1024, f4, 4, &pub, &priv), 0);
    EXPECT_TRUE(openssl_checks_1024_bit_key(priv, &why)) << why;
    Bytes ecb(96);
    ASSERT_EQ(api_.ssf33_encrypt(k, 1, KNOWN_MASTER_KEY, 16, in.data(), 96, ecb.data(), &n), 0);
    EXPECT_EQ(ecb, openssl_aes(EVP_aes_128_ecb(), KNOWN_MASTER_KEY, in, true));
    if (round == 0) {
      ASSERT_TRUE(restart_server(&why)) << why;
    }
  }
  EXPECT_EQ(api_.End(&h), 0);
  EXPECT_EQ(api_.End(&k), 0);
}

TEST_F(DeviceTest, ANewSessionOpensAfterTheServerRestartsBesideALostOne) {
  if (!remote_) GTEST_SKIP() << "runs over p11-kit's remoting only (QMCSP_E2E_REMOTE=1)";
  // A host that opens its session again after an error: the failed call
  // had the module initialised again while the server was away.
  uint32_t h = open();
  const Bytes in = random_bytes(32, 16);
  Bytes out(32);
  uint32_t n = 0;
  ASSERT_EQ(api_.enc_master(h, in.data(), 32, out.data(), &n), 0);
  stop_server();
  EXPECT_NE(api_.enc_master(h, in.data(), 32, out.data(), &n), 0);
  std::string why;
  ASSERT_TRUE(restart_server(&why)) << why;

  uint32_t k = 0;
  ASSERT_EQ(api_.Init(&k, WINDOWS_CONFIG_PATH, USER_PIN), 0);
  Bytes back(32);
  ASSERT_EQ(api_.enc_master(k, in.data(), 32, out.data(), &n), 0);
  ASSERT_EQ(api_.dec_master(k, out.data(), 32, back.data(), &n), 0);
  EXPECT_EQ(back, in);
  ASSERT_EQ(api_.dec_master(h, out.data(), 32, back.data(), &n), 0);
  EXPECT_EQ(back, in);
  EXPECT_EQ(api_.End(&k), 0);
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, ServerDeathRaisesNoSigpipeInTheHost) {
  // The default disposition: a SIGPIPE that reached this process would end
  // it (over the remoting, the first call after the server died did).
  struct sigaction dfl {};
  struct sigaction saved {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &saved), 0);
  auto restore = on_scope_exit([&] { sigaction(SIGPIPE, &saved, nullptr); });
  uint32_t h = open();
  const Bytes in = random_bytes(64, 12);
  Bytes env(64);
  uint32_t n = 0;
  ASSERT_EQ(api_.enc_master(h, in.data(), 64, env.data(), &n), 0);
  if (remote_) stop_server();
  Bytes out(64, 0xEE);
  const int want = remote_ ? 1 : 0;  // over the remoting the calls fail, cleanly
  EXPECT_EQ(api_.enc_master(h, in.data(), 64, out.data(), &n) != 0, want == 1);
  EXPECT_EQ(api_.dec_master(h, env.data(), 64, out.data(), &n) != 0, want == 1);
  EXPECT_FALSE(sigpipe_blocked()) << "the thread's mask is restored";
  EXPECT_FALSE(sigpipe_pending());

  // A SIGPIPE that the host blocked and had pending before a call is its
  // own: it is still pending afterwards.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &before), 0);
  ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
  EXPECT_EQ(api_.enc_master(h, in.data(), 64, out.data(), &n) != 0, want == 1);
  EXPECT_TRUE(sigpipe_blocked());
  EXPECT_TRUE(sigpipe_pending());
  const timespec none = {0, 0};
  EXPECT_EQ(sigtimedwait(&pipe, nullptr, &none), SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);

  if (remote_) {
    std::string why;
    ASSERT_TRUE(restart_server(&why)) << why;
  }
  Bytes back(64);
  ASSERT_EQ(api_.dec_master(h, env.data(), 64, back.data(), &n), 0);
  EXPECT_EQ(back, in);
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, ASessionClosedOrLoggedOutUnderTheStandInIsReopened) {
  // Over the remoting the stand-in's sessions live in the server, out of
  // this process's reach.
  if (remote_) GTEST_SKIP() << "needs the module in this process";
  if (nss_) GTEST_SKIP() << "a SoftHSM2 device only (it reaches the token by label)";
  // Logged out and in again, the session stands logged in, but a module
  // may have dropped the handles of private objects at the logout.
  enum class UPSET { CLOSE_ALL_SESSIONS, LOG_OUT, LOG_OUT_AND_IN };
  for (UPSET upset : {UPSET::CLOSE_ALL_SESSIONS, UPSET::LOG_OUT, UPSET::LOG_OUT_AND_IN}) {
    SCOPED_TRACE(upset == UPSET::LOG_OUT          ? "logged out"
                 : upset == UPSET::LOG_OUT_AND_IN ? "logged out and in again"
                                                  : "sessions closed");
    uint32_t h = open(known_ini_.c_str());
    const Bytes in = random_bytes(48, 13);
    const Bytes expected = openssl_aes(EVP_aes_128_cbc(), KNOWN_MASTER_KEY, in, true);
    Bytes env(48);
    uint32_t n = 0;
    ASSERT_EQ(api_.enc_master(h, in.data(), 48, env.data(), &n), 0);
    {
      // Another part of the host, on the module the stand-in loaded (the
      // same library in this process, initialised already).
      P11_MODULE m;
      std::string why;
      ASSERT_EQ(p11_open_module(QMCSP_DEFAULT_MODULE, &m, &why), QMCSP_OK) << why;
      auto close = on_scope_exit([&] { p11_close_module(&m); });
      ASSERT_FALSE(m.initialised_here);
      CK_SLOT_ID slot = 0;
      ASSERT_EQ(p11_find_token(m, kTokenLabel, &slot, &why), QMCSP_OK) << why;
      if (upset == UPSET::CLOSE_ALL_SESSIONS) {
        ASSERT_EQ(m.fl->C_CloseAllSessions(slot), CKR_OK);
      } else {
        CK_SESSION_HANDLE own = CK_INVALID_HANDLE;
        ASSERT_EQ(m.fl->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &own), CKR_OK);
        EXPECT_EQ(m.fl->C_Logout(own), CKR_OK);
        if (upset == UPSET::LOG_OUT_AND_IN) {
          std::string pin = USER_PIN;
          EXPECT_EQ(m.fl->C_Login(own, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
        }
        m.fl->C_CloseSession(own);
      }
    }
    Bytes again(48);
    ASSERT_EQ(api_.enc_master(h, in.data(), 48, again.data(), &n), 0);
    EXPECT_EQ(again, expected);
    EXPECT_EQ(env, expected);
    EXPECT_EQ(api_.End(&h), 0);
  }
}

TEST_F(DeviceTest, AKeptPinThatTheTokenRefusesIsNeverOfferedAgain) {
  if (remote_) GTEST_SKIP() << "needs the module in this process";
  if (nss_) GTEST_SKIP() << "a SoftHSM2 device only (it reaches the token by label)";
  uint32_t h = open(known_ini_.c_str());
  const Bytes in = random_bytes(32, 15);
  const Bytes expected = openssl_aes(EVP_aes_128_cbc(), KNOWN_MASTER_KEY, in, true);
  // Another part of the host changes the user PIN and logs the token out:
  // the PIN the stand-in keeps to log in again is wrong now.
  P11_MODULE m;
  std::string why;
  ASSERT_EQ(p11_open_module(QMCSP_DEFAULT_MODULE, &m, &why), QMCSP_OK) << why;
  auto close = on_scope_exit([&] { p11_close_module(&m); });
  CK_SLOT_ID slot = 0;
  ASSERT_EQ(p11_find_token(m, kTokenLabel, &slot, &why), QMCSP_OK) << why;
  CK_SESSION_HANDLE own = CK_INVALID_HANDLE;
  ASSERT_EQ(m.fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &own), CKR_OK);
  auto close_own = on_scope_exit([&] { m.fl->C_CloseSession(own); });
  std::string old_pin = USER_PIN;
  std::string new_pin = "Zz9#other";
  const auto utf8 = [](std::string &pin) { return reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()); };
  ASSERT_EQ(m.fl->C_SetPIN(own, utf8(old_pin), old_pin.size(), utf8(new_pin), new_pin.size()), CKR_OK);
  bool changed = true;
  // The user PIN is the fixture's again, whatever happens below.
  auto change_back = on_scope_exit([&] {
    if (!changed) return;
    m.fl->C_Login(own, CKU_USER, utf8(new_pin), new_pin.size());
    m.fl->C_SetPIN(own, utf8(new_pin), new_pin.size(), utf8(old_pin), old_pin.size());
    m.fl->C_Logout(own);
  });
  ASSERT_EQ(m.fl->C_Logout(own), CKR_OK);

  Bytes out(32, 0xEE);
  uint32_t n = 0;
  EXPECT_NE(api_.enc_master(h, in.data(), 32, out.data(), &n), 0);
  EXPECT_EQ(out, Bytes(32, 0xEE)) << "nothing written";
  // A refused PIN is no lost connection: the module was not initialised
  // again under the rest of the host.
  CK_SESSION_INFO info;
  EXPECT_EQ(m.fl->C_GetSessionInfo(own, &info), CKR_OK);

  // The old PIN is right again, but the token refused it once: it is not
  // offered again (a token that counts wrong PINs would lock the user out).
  ASSERT_EQ(m.fl->C_Login(own, CKU_USER, utf8(new_pin), new_pin.size()), CKR_OK);
  ASSERT_EQ(m.fl->C_SetPIN(own, utf8(new_pin), new_pin.size(), utf8(old_pin), old_pin.size()), CKR_OK);
  ASSERT_EQ(m.fl->C_Logout(own), CKR_OK);
  changed = false;
  EXPECT_NE(api_.enc_master(h, in.data(), 32, out.data(), &n), 0);

  // A new session logs the token in with its own PIN, and the first one
  // works again.
  uint32_t k = open(known_ini_.c_str());
  ASSERT_EQ(api_.enc_master(h, in.data(), 32, out.data(), &n), 0);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(api_.End(&k), 0);
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, ChildAfterForkOpensItsOwnSessionAndLeavesTheParentsAlone) {
  // The module by path, and (on the local module) by its p11-kit name,
  // which p11-kit loads.
  std::vector<std::string> configs = {ini_};
  if (!remote_ && !nss_) {
    configs.push_back(write_file("fork-by-name.ini", "[pkcs11]\nmodule = softhsm2\ntoken_uri = " + token_uri_ + "\n"));
  }
  for (const std::string &config : configs) {
    SCOPED_TRACE(config);
    uint32_t h = open(config.c_str());
    const Bytes in = random_bytes(64, 14);
    Bytes env(64);
    uint32_t n = 0;
    ASSERT_EQ(api_.enc_master(h, in.data(), 64, env.data(), &n), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // No test assertions in the child: its exit status says what failed.
      Bytes out(64, 0xEE);
      uint32_t m = 77;
      if (api_.enc_master(h, in.data(), 64, out.data(), &m) == 0) _exit(10);
      if (m != 77 || out != Bytes(64, 0xEE)) _exit(11);
      uint32_t mine = 0;
      if (api_.Init(&mine, config.c_str(), USER_PIN) != 0) _exit(12);
      if (mine == h) _exit(13);
      if (api_.dec_master(mine, env.data(), 64, out.data(), &m) != 0 || out != in) _exit(14);
      if (api_.dec_master(h, env.data(), 64, out.data(), &m) == 0) _exit(15);
      uint32_t parents = h;
      if (api_.End(&parents) == 0) _exit(16);
      if (api_.End(&mine) != 0) _exit(17);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 10, 11: the parent's handle served the child; 12 to 14: the child's
    // own session failed; 15, 16: the parent's handle came back in the
    // child; 17: the child's session did not close.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The parent's session, still logged in, on the same key.
    Bytes back(64);
    ASSERT_EQ(api_.dec_master(h, env.data(), 64, back.data(), &n), 0);
    EXPECT_EQ(back, in);
    const uint8_t f4[4] = {0x01, 0x00, 0x01, 0x00};
    RSA_PUBLIC_KEY pub;
    RSA_PRIVATE_KEY priv;
    EXPECT_EQ(api_.generate_rsa_key_pair(h, 0, 1024, f4, 4, &pub, &priv), 0);
    EXPECT_EQ(api_.End(&h), 0);
  }
}

// ---- Master key ----------------------------------------------------------

TEST_F(DeviceTest, MasterCipherIsAesCbcWithZeroIvForEveryLength) {
  uint32_t h = open(known_ini_.c_str());
  for (uint32_t len = 16; len <= 4096; len += 16) {
    Bytes in = random_bytes(len, len);
    Bytes out(len + 16, 0xEE);
    uint32_t n = 0;
    ASSERT_EQ(api_.enc_master(h, in.data(), len, out.data(), &n), 0) << len;
    ASSERT_EQ(n, len);
    EXPECT_EQ(out[len], 0xEE) << "wrote past the output length " << len;
    out.resize(len);
    ASSERT_EQ(out, openssl_aes(EVP_aes_128_cbc(), KNOWN_MASTER_KEY, in, true)) << len;

    Bytes back(len + 16, 0xEE);
    n = 0;
    ASSERT_EQ(api_.dec_master(h, out.data(), len, back.data(), &n), 0) << len;
    ASSERT_EQ(n, len);
    EXPECT_EQ(back[len], 0xEE) << len;
    back.resize(len);
    ASSERT_EQ(back, in) << len;
  }
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, GeneratedMasterKeyRoundTripsAndRestartsEachCall) {
  uint32_t h = open();
  Bytes zeros(32, 0);
  Bytes first(32), second(32);
  uint32_t n = 0;
  ASSERT_EQ(api_.enc_master(h, zeros.data(), 32, first.data(), &n), 0);
  ASSERT_EQ(api_.enc_master(h, zeros.data(), 32, second.data(), &n), 0);
  EXPECT_EQ(first, second);  // a fresh chain (zero IV) at every call
  EXPECT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(first.begin() + 16, first.end()));  // chained, not ECB
  for (uint32_t len = 16; len <= 4096; len += 16) {
    Bytes in = random_bytes(len, len + 7);
    Bytes env(len), back(len);
    ASSERT_EQ(api_.enc_master(h, in.data(), len, env.data(), &n), 0);
    ASSERT_EQ(n, len);
    EXPECT_NE(env, in);
    ASSERT_EQ(api_.dec_master(h, env.data(), len, back.data(), &n), 0);
    ASSERT_EQ(n, len);
    ASSERT_EQ(back, in) << len;
  }
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, MasterCipherRefusesBadLengths) {
  uint32_t h = open();
  Bytes in(4200, 0x11);
  for (uint32_t len : {0u, 8u, 15u, 17u, 4095u, 4097u, 4112u}) {
    Bytes out(4200, 0xEE);
    uint32_t n = 77;
    EXPECT_NE(api_.enc_master(h, in.data(), len, out.data(), &n), 0) << len;
    EXPECT_NE(api_.dec_master(h, in.data(), len, out.data(), &n), 0) << len;
    EXPECT_EQ(n, 77u) << len;
    EXPECT_EQ(out, Bytes(4200, 0xEE)) << len;
  }
  uint32_t n = 0;
  Bytes out(16);
  EXPECT_NE(api_.enc_master(h, nullptr, 16, out.data(), &n), 0);
  EXPECT_NE(api_.enc_master(h, in.data(), 16, nullptr, &n), 0);
  EXPECT_NE(api_.dec_master(h, in.data(), 16, out.data(), nullptr), 0);
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, EnvelopeSealedInOneProcessOpensInAnother) {
  Bytes plain = random_bytes(624, 42);
  std::string in = write_file("plain.bin", std::string(plain.begin(), plain.end()));
  std::string sealed = dir_ + "/sealed.bin";
  std::string opened = dir_ + "/opened.bin";
  const std::string helper = QMCSP_ENVELOPE_HELPER;
  ASSERT_EQ(run(helper + " enc " + pin_file_ + " " + in + " " + sealed), 0);
  ASSERT_EQ(run(helper + " dec " + pin_file_ + " " + sealed + " " + opened), 0);
  EXPECT_EQ(read_all(opened), plain);

  // And in this process, with the key found again on the token.
  Bytes env = read_all(sealed);
  ASSERT_EQ(env.size(), plain.size());
  EXPECT_NE(env, plain);
  uint32_t h = open();
  Bytes back(env.size());
  uint32_t n = 0;
  ASSERT_EQ(api_.dec_master(h, env.data(), static_cast<uint32_t>(env.size()), back.data(), &n), 0);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(api_.End(&h), 0);
}

// ---- SSF33 stand-in ----------------------------------------------------

TEST_F(DeviceTest, Ssf33StandInIsAesEcbUnderTheCallersKey) {
  uint32_t h = open();
  for (uint32_t len : {0u, 16u, 32u, 624u, 4096u, 15024u, 15040u}) {
    Bytes key = random_bytes(16, len + 1);
    Bytes in = random_bytes(len, len + 2);
    Bytes out(len + 16, 0xEE);
    uint32_t n = 99;
    ASSERT_EQ(api_.ssf33_encrypt(h, 1, key.data(), 16, in.data(), len, out.data(), &n), 0) << len;
    ASSERT_EQ(n, len);
    EXPECT_EQ(out[len], 0xEE) << len;
    out.resize(len);
    EXPECT_EQ(out, openssl_aes(EVP_aes_128_ecb(), key.data(), in, true)) << len;

    Bytes back(len + 16, 0xEE);
    n = 99;
    ASSERT_EQ(api_.ssf33_decrypt(h, 1, key.data(), 16, out.data(), len, back.data(), &n), 0) << len;
    ASSERT_EQ(n, len);
    back.resize(len);
    EXPECT_EQ(back, in) << len;
  }
  // Every call's key object is gone again.
  EXPECT_EQ(session_objects(), 0);
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, Ssf33StandInRefusesOtherRequests) {
  uint32_t h = open();
  Bytes key(32, 0x42);
  Bytes in(15056, 0x11);
  struct CASE {
    const char *what;
    uint32_t mode;
    const uint8_t *key;
    uint32_t key_len;
    const uint8_t *in;
    uint32_t len;
  };
  const CASE cases[] = {
      {"mode 0", 0, key.data(), 16, in.data(), 16},
      {"mode 2", 2, key.data(), 16, in.data(), 16},
      {"15-byte key", 1, key.data(), 15, in.data(), 16},
      {"32-byte key", 1, key.data(), 32, in.data(), 16},
      {"no key", 1, nullptr, 16, in.data(), 16},
      {"partial block", 1, key.data(), 16, in.data(), 15},
      {"over 15040 bytes", 1, key.data(), 16, in.data(), 15056},
      {"no input", 1, key.data(), 16, nullptr, 16},
  };
  for (const CASE &c : cases) {
    Bytes out(15056, 0xEE);
    uint32_t n = 77;
    EXPECT_NE(api_.ssf33_encrypt(h, c.mode, c.key, c.key_len, c.in, c.len, out.data(), &n), 0) << c.what;
    EXPECT_NE(api_.ssf33_decrypt(h, c.mode, c.key, c.key_len, c.in, c.len, out.data(), &n), 0) << c.what;
    EXPECT_EQ(n, 77u) << c.what;
    EXPECT_EQ(out[0], 0xEE) << c.what;
  }
  EXPECT_EQ(session_objects(), 0);
  EXPECT_EQ(api_.End(&h), 0);
}

// ---- Key pair generation -------------------------------------------------

TEST_F(DeviceTest, GeneratedKeyPairIsAConsistent1024BitKey) {
  uint32_t h = open();
  const uint8_t f4[4] = {0x01, 0x00, 0x01, 0x00};
  RSA_PUBLIC_KEY pub;
  RSA_PRIVATE_KEY priv;
  Bytes moduli;
  for (int round = 0; round < 2; ++round) {
    // Whatever the records held before, they come back in the record layout.
    std::memset(&pub, 0xAA, sizeof pub);
    std::memset(&priv, 0xAA, sizeof priv);
    ASSERT_EQ(api_.generate_rsa_key_pair(h, 0, 1024, f4, 4, &pub, &priv), 0);
    EXPECT_EQ(pub.bits, 1024u);
    EXPECT_EQ(priv.bits, 1024u);
    const auto *pb = reinterpret_cast<const uint8_t *>(&pub);
    EXPECT_EQ(Bytes(pb + 4, pb + 132), Bytes(128, 0));
    EXPECT_GE(pb[132], 0x80);  // a full 1024-bit modulus at offsets 132 to 259
    EXPECT_EQ(Bytes(pb + 260, pb + 513), Bytes(253, 0));
    EXPECT_EQ(Bytes(pb + 513, pb + 516), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(0, std::memcmp(&pub, &priv, sizeof pub));  // the private record starts as the public one
    std::string why;
    EXPECT_TRUE(openssl_checks_1024_bit_key(priv, &why)) << why;
    moduli.insert(moduli.end(), pub.modulus, pub.modulus + sizeof pub.modulus);
    // Both objects were destroyed.
    EXPECT_EQ(session_objects(), 0);
  }
  EXPECT_NE(Bytes(moduli.begin(), moduli.begin() + 256), Bytes(moduli.begin() + 256, moduli.end()));
  EXPECT_EQ(api_.End(&h), 0);
}

TEST_F(DeviceTest, GenerateRefusesOtherRequests) {
  uint32_t h = open();
  const uint8_t f4[8] = {0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0};
  const uint8_t three[4] = {0x03, 0x00, 0x00, 0x00};
  RSA_PUBLIC_KEY pub;
  RSA_PRIVATE_KEY priv;
  struct CASE {
    const char *what;
    uint32_t reserved;
    uint32_t bits;
    const uint8_t *e;
    uint32_t e_len;
    void *pub;
    void *priv;
  };
  const CASE cases[] = {
      {"reserved 1", 1, 1024, f4, 4, &pub, &priv},
      {"2048 bits", 0, 2048, f4, 4, &pub, &priv},
      {"512 bits", 0, 512, f4, 4, &pub, &priv},
      {"exponent 3", 0, 1024, three, 4, &pub, &priv},
      {"exponent length 3", 0, 1024, f4, 3, &pub, &priv},
      {"exponent length 8", 0, 1024, f4, 8, &pub, &priv},
      {"no exponent", 0, 1024, nullptr, 4, &pub, &priv},
      {"no public record", 0, 1024, f4, 4, nullptr, &priv},
      {"no private record", 0, 1024, f4, 4, &pub, nullptr},
  };
  for (const CASE &c : cases) {
    EXPECT_NE(api_.generate_rsa_key_pair(h, c.reserved, c.bits, c.e, c.e_len, c.pub, c.priv), 0) << c.what;
  }
  EXPECT_EQ(session_objects(), 0);
  EXPECT_EQ(api_.End(&h), 0);
}

}  // namespace
