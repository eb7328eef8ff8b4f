// SPDX-License-Identifier: Apache-2.0
#include "device_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "admin.h"
#include "p11.h"
#include "scope_guard.h"
#include "status.h"

// Builds a throwaway PKCS#11 device for a test suite, on SoftHSM2 or NSS as the environment asks,
// and loads the library under test with dlopen so that tests call its exported functions. Suite
// setup runs in a fixed order: token, environment variables, imported keys, INI files, the
// optional p11-kit server, then the library. The first failure is kept as text, and SetUp turns it
// into a failed assertion before each test. The state is static, so the tests of a suite share one
// device until teardown takes it apart.
const uint8_t KNOWN_MASTER_KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

QmcspApi DeviceTest::api_{};
std::string DeviceTest::dir_;
std::string DeviceTest::ini_;
std::string DeviceTest::known_ini_;
std::string DeviceTest::pin_file_;
std::string DeviceTest::token_uri_;
bool DeviceTest::nss_ = false;
std::string DeviceTest::module_;
std::string DeviceTest::token_label_;
std::string DeviceTest::token_lines_;
std::string DeviceTest::module_line_;
std::string DeviceTest::db_line_;
std::string DeviceTest::uri_token_;
std::string DeviceTest::setup_error_;
void *DeviceTest::lib_ = nullptr;
bool DeviceTest::remote_ = false;
// Zero means that no server is running, and stop_server then returns at once.
int DeviceTest::server_pid_ = 0;

namespace {

// The length is stored apart and the terminator is not copied, so readers go by len. The text must
// fit pin.text, because the length is not checked here.
ADMIN_PIN make_pin(const char *text) {
  ADMIN_PIN pin{};
  pin.len = std::strlen(text);
  std::memcpy(pin.text, text, pin.len);
  return pin;
}

// The module's initialisation string of the device (NSS: its database).
std::string g_init_args;

// Opens a logged-in session of the test's own on the device's token.
bool open_own_session(const std::string &module, const std::string &label, P11_MODULE *m, CK_SESSION_HANDLE *s,
                      bool login, std::string *why) {
  // A false return leaves open whatever was opened so far. Callers therefore put their scope guard
  // in place before the call and let it go by the session handle's value.
  if (p11_open_module(module, m, why, g_init_args) != QMCSP_OK) return false;
  CK_SLOT_ID slot = 0;
  if (p11_find_token(*m, label, &slot, why) != QMCSP_OK) return false;
  if (m->fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, s) != CKR_OK) {
    *why = "C_OpenSession failed";
    return false;
  }
  // PKCS#11 shares the login state among a process's sessions on a token. A session opened beside
  // a logged-in one needs no login, and a second C_Login would return an error that counts as
  // failure here.
  if (!login) return true;
  ADMIN_PIN pin = make_pin(USER_PIN);
  if (m->fl->C_Login(*s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.text), pin.len) != CKR_OK) {
    *why = "C_Login failed";
    return false;
  }
  return true;
}

// A token AES key of known value under the label, made as the generated
// master key is made except for its value and the two flags.
bool import_key(const std::string &module, const std::string &token, const char *label_text, bool sensitive,
                bool extractable, std::string *why) {
  P11_MODULE m;
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  // Set before the open so that a failure halfway is also undone. C_Logout ends the login for all
  // of the process's sessions on the token, which is harmless during setup because the library is
  // not loaded yet.
  auto close = on_scope_exit([&] {
    if (s != CK_INVALID_HANDLE) {
      m.fl->C_Logout(s);
      m.fl->C_CloseSession(s);
    }
    p11_close_module(&m);
  });
  if (!open_own_session(module, token, &m, &s, true, why)) return false;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL sens = sensitive ? CK_TRUE : CK_FALSE;
  CK_BBOOL extr = extractable ? CK_TRUE : CK_FALSE;
  // CK_ATTRIBUTE holds non-const pointers, so the constant key and the label are copied into
  // locals that live until C_CreateObject returns.
  CK_BYTE value[16];
  std::memcpy(value, KNOWN_MASTER_KEY, sizeof value);
  std::string label = label_text;
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &cls, sizeof cls},    {CKA_KEY_TYPE, &type, sizeof type},  {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &yes, sizeof yes},  {CKA_SENSITIVE, &sens, sizeof sens}, {CKA_EXTRACTABLE, &extr, sizeof extr},
      {CKA_ENCRYPT, &yes, sizeof yes},  {CKA_DECRYPT, &yes, sizeof yes},     {CKA_LABEL, label.data(), label.size()},
      {CKA_VALUE, value, sizeof value},
  };
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  // CKA_TOKEN is true in the template, so the key stays on the token after the guard closes this
  // session.
  if (m.fl->C_CreateObject(s, tmpl, sizeof tmpl / sizeof tmpl[0], &key) != CKR_OK) {
    *why = std::string("importing the key ") + label_text + " failed";
    return false;
  }
  return true;
}

// Starts `p11-kit server` for the token on a socket in dir, and waits until
// the socket is there.
bool start_server(const std::string &dir, const std::string &uri, int *pid_out, std::string *why) {
  const std::string sock = dir + "/p11-kit.sock";
  pid_t pid = fork();
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    // With -f the server stays in the foreground, so the forked process id is the server's own and
    // can be waited for and signalled.
    execlp("p11-kit", "p11-kit", "server", "-f", "-n", sock.c_str(), "--provider", QMCSP_DEFAULT_MODULE, uri.c_str(),
           static_cast<char *>(nullptr));
    // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, and the parent's waitpid below notices the exit.
    _exit(127);
  }
  *pid_out = pid;
  // 200 rounds of 25 ms make the 5 s limit. On a timeout the process id stays set, so stop_server
  // can still end the server.
  for (int i = 0; i < 200; ++i) {
    struct stat st;
    if (stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      setenv("P11_KIT_SERVER_ADDRESS", ("unix:path=" + sock).c_str(), 1);
      return true;
    }
    int status = 0;
    // This call also reaps the child, so its id may be reused. Zeroing the stored id keeps
    // stop_server from signalling an unrelated process.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      *pid_out = 0;
      *why = "p11-kit server exited before it made its socket";
      return false;
    }
    usleep(25000);
  }
  *why = "p11-kit server made no socket in 5 s";
  return false;
}

}  // namespace

// Each early return leaves a partly built device behind. TearDownTestSuite copes with that by
// checking the library, the server and the folder separately.
void DeviceTest::SetUpTestSuite() {
  setup_error_.clear();
  char tmpl[] = "/tmp/qmcsp-e2e-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    setup_error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  const char *backend = std::getenv("QMCSP_E2E_BACKEND");
  nss_ = backend != nullptr && std::strcmp(backend, "nss") == 0;
  ADMIN_DEVICE device;
  device.token_label = kTokenLabel;
  if (nss_) device.module = QMCSP_NSS_MODULE;
  ADMIN_PIN so = make_pin(SO_PIN);
  ADMIN_PIN user = make_pin(USER_PIN);
  ADMIN_INIT_RESULT made;
  std::string error;
  if (nss_ ? admin_init_nss(dir_ + "/device", device, user, &made, &error) != 0
           : admin_init_softhsm(dir_ + "/device", device, so, user, &made, &error) != 0) {
    setup_error_ = "admin_init: " + error;
    return;
  }
  // The module reads SOFTHSM2_CONF when it initialises; the library is sent
  // the Windows path and reads QMCSP_CONF.
  if (!nss_) setenv("SOFTHSM2_CONF", made.softhsm_conf.c_str(), 1);
  setenv("QMCSP_CONF", made.ini_path.c_str(), 1);
  ini_ = made.ini_path;
  module_ = device.module;
  token_label_ = nss_ ? QMCSP_NSS_TOKEN_LABEL : kTokenLabel;
  db_line_ = nss_ ? "nss_db = " + made.nss_db + "\n" : "";
  token_lines_ = "token_label = " + token_label_ + "\n" + db_line_;
  // The label as a PKCS#11 URI spells it, with each space as %20.
  uri_token_ = nss_ ? "NSS%20Certificate%20DB" : kTokenLabel;
  module_line_ = nss_ ? "module = " + module_ + "\n" : "";
  // The device record is used again for known.ini below, so it must first carry the token's final
  // label and database.
  device.token_label = token_label_;
  device.nss_db = made.nss_db;
  QMCSP_CONFIG made_config;
  made_config.nss_db = made.nss_db;
  // Must be set before the imports, since open_own_session passes it to the module. An empty
  // nss_db gives an empty string.
  g_init_args = config_module_init_args(made_config);

  // The known master key, and two keys that must never serve as one.
  if (!import_key(module_, token_label_, KNOWN_KEY_LABEL, true, false, &error) ||
      !import_key(module_, token_label_, EXTRACTABLE_KEY_LABEL, true, true, &error) ||
      !import_key(module_, token_label_, NOT_SENSITIVE_KEY_LABEL, false, false, &error)) {
    setup_error_ = error;
    return;
  }
  known_ini_ = dir_ + "/known.ini";
  device.master_key_label = KNOWN_KEY_LABEL;
  if (admin_write_ini(known_ini_, device, &error) != 0) {
    setup_error_ = error;
    return;
  }
  pin_file_ = write_file("pin", std::string(USER_PIN) + "\n");
  token_uri_ = made.token_uri;

  const char *remote = std::getenv("QMCSP_E2E_REMOTE");
  remote_ = remote != nullptr && std::strcmp(remote, "1") == 0;
  if (remote_ && nss_) {
    setup_error_ = "the remoting runs on the SoftHSM2 device only (p11-kit server passes no database to NSS)";
    return;
  }
  if (remote_) {
    if (!start_server(dir_, token_uri_, &server_pid_, &error)) {
      setup_error_ = error;
      return;
    }
    // Both INI files again, now through the client module.
    ADMIN_DEVICE client;
    client.module = QMCSP_P11KIT_CLIENT_MODULE;
    client.token_uri = token_uri_;
    ini_ = dir_ + "/remote.ini";
    known_ini_ = dir_ + "/remote-known.ini";
    if (admin_write_ini(ini_, client, &error) != 0) {
      setup_error_ = error;
      return;
    }
    // The first INI file keeps the default master key label. Only the second names the known key.
    client.master_key_label = KNOWN_KEY_LABEL;
    if (admin_write_ini(known_ini_, client, &error) != 0) {
      setup_error_ = error;
      return;
    }
    setenv("QMCSP_CONF", ini_.c_str(), 1);
  }

  // The installed library when the install stage names it, else the built one.
  const char *installed = std::getenv("QMCSP_E2E_LIBRARY");
  const char *library = installed != nullptr && installed[0] != '\0' ? installed : QMCSP_LIBRARY;
  // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, instead of at the first
  // call. RTLD_LOCAL keeps the library's symbols out of the global scope.
  lib_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib_ == nullptr) {
    setup_error_ = std::string("dlopen ") + library + ": " + dlerror();
    return;
  }
  struct SYM {
    const char *name;
    void **slot;
  };
  // Each entry pairs an exported name with the address of its pointer in api_, so one loop can
  // fill pointers of different function types.
  const SYM syms[] = {
      {"QMCSP_Init", reinterpret_cast<void **>(&api_.Init)},
      {"QMCSP_End", reinterpret_cast<void **>(&api_.End)},
      {"QMCSP_GenerateRSAKeyPair", reinterpret_cast<void **>(&api_.generate_rsa_key_pair)},
      {"QMCSP_EncMsgSystemMasterKeyCur", reinterpret_cast<void **>(&api_.enc_master)},
      {"QMCSP_DecMsgSystemMasterKeyCur", reinterpret_cast<void **>(&api_.dec_master)},
      {"QMCSP_SSF33Encrypt", reinterpret_cast<void **>(&api_.ssf33_encrypt)},
      {"QMCSP_SSF33Decrypt", reinterpret_cast<void **>(&api_.ssf33_decrypt)},
  };
  for (const SYM &s : syms) {
    *s.slot = dlsym(lib_, s.name);
    if (*s.slot == nullptr) {
      setup_error_ = std::string("libqmcsp.so does not export ") + s.name;
      return;
    }
  }
}

void DeviceTest::TearDownTestSuite() {
  if (lib_ != nullptr) dlclose(lib_);
  lib_ = nullptr;
  // The pointers lead into the library just closed, so they are cleared with it.
  api_ = QmcspApi{};
  unsetenv("QMCSP_CONF");
  unsetenv("SOFTHSM2_CONF");
  g_init_args.clear();
  stop_server();
  unsetenv("P11_KIT_SERVER_ADDRESS");
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  dir_.clear();
}

void DeviceTest::stop_server() {
  if (server_pid_ <= 0) return;
  // The server serves each connection from a child process of its own,
  // which outlives the server: stop those first, by their ids.
  std::vector<pid_t> children;
  // The main thread's id equals the process id, so server 812 is read from
  // /proc/812/task/812/children. This must come before the kill, because orphaned children move to
  // another parent and leave the list.
  const std::string list =
      "/proc/" + std::to_string(server_pid_) + "/task/" + std::to_string(server_pid_) + "/children";
  if (std::FILE *f = std::fopen(list.c_str(), "r")) {
    long id = 0;
    while (std::fscanf(f, "%ld", &id) == 1) children.push_back(static_cast<pid_t>(id));
    std::fclose(f);
  }
  kill(server_pid_, SIGTERM);
  for (pid_t c : children) kill(c, SIGTERM);
  int status = 0;
  waitpid(server_pid_, &status, 0);
  // These are not children of this process, so waitpid cannot wait for them. Signal 0 only probes
  // whether the process exists, for up to 2 s each.
  for (pid_t c : children) {
    for (int i = 0; i < 200 && kill(c, 0) == 0; ++i) usleep(10000);
  }
  server_pid_ = 0;
}

bool DeviceTest::restart_server(std::string *why) {
  stop_server();
  // A socket file left by the old server would satisfy start_server's check before the new server
  // is listening.
  std::remove((dir_ + "/p11-kit.sock").c_str());
  return start_server(dir_, token_uri_, &server_pid_, why);
}

void DeviceTest::SetUp() { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

uint32_t DeviceTest::open(const char *config_path) {
  uint32_t h = 0;
  EXPECT_EQ(api_.Init(&h, config_path, USER_PIN), 0) << config_path;
  EXPECT_NE(h, 0u);
  return h;
}

// Session objects are visible to all sessions of the same process, so a separate session can count
// those the library left. The result is -1 on failure and stops at 16, the size of the handle
// array.
long DeviceTest::session_objects() {
  // Over the remoting the session objects live in the server's process,
  // out of this process's sight.
  if (remote_) return 0;
  P11_MODULE m;
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  auto close = on_scope_exit([&] {
    if (s != CK_INVALID_HANDLE) m.fl->C_CloseSession(s);
    p11_close_module(&m);
  });
  std::string why;
  if (!open_own_session(module_, token_label_, &m, &s, false, &why)) return -1;
  if (m.initialised_here) return -1;  // no libqmcsp session holds the module
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_TOKEN, &no, sizeof no}};
  if (m.fl->C_FindObjectsInit(s, tmpl, 1) != CKR_OK) return -1;
  CK_OBJECT_HANDLE found[16];
  CK_ULONG n = 0;
  CK_RV rv = m.fl->C_FindObjects(s, found, 16, &n);
  // Called whether or not the search succeeded, so that no search stays active on the session.
  m.fl->C_FindObjectsFinal(s);
  return rv == CKR_OK ? static_cast<long>(n) : -1;
}

// If the file cannot be created, chmod fails on the missing path and records the test failure. The
// path is returned either way.
std::string DeviceTest::write_file(const std::string &name, const std::string &text) {
  std::string path = dir_ + "/" + name;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  if (chmod(path.c_str(), 0600) != 0) ADD_FAILURE() << "chmod " << path;  // private, as a PIN file must be
  return path;
}
