#include "device_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "scope_guard.h"
#include "admin.h"
#include "p11.h"
#include "status.h"

const uint8_t kKnownMasterKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

QmcspApi DeviceTest::api_{};
std::string DeviceTest::dir_;
std::string DeviceTest::ini_;
std::string DeviceTest::known_ini_;
std::string DeviceTest::pin_file_;
std::string DeviceTest::setup_error_;
void *DeviceTest::lib_ = nullptr;

namespace {

AdminPin make_pin(const char *text) {
  AdminPin pin{};
  pin.len = std::strlen(text);
  std::memcpy(pin.text, text, pin.len);
  return pin;
}

// Opens a logged-in session of the test's own on the device's token.
bool open_own_session(P11Module *m, CK_SESSION_HANDLE *s, bool login, std::string *why) {
  if (p11_open_module(kQmcspDefaultModule, m, why) != kQmcspOk) return false;
  CK_SLOT_ID slot = 0;
  if (p11_find_token(*m, kTokenLabel, &slot, why) != kQmcspOk) return false;
  if (m->fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, s) != CKR_OK) {
    *why = "C_OpenSession failed";
    return false;
  }
  if (!login) return true;
  AdminPin pin = make_pin(kUserPin);
  if (m->fl->C_Login(*s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.text), pin.len) != CKR_OK) {
    *why = "C_Login failed";
    return false;
  }
  return true;
}

// A token master key of known value, made as the generated one is made
// except that its value comes from the test.
bool import_known_key(std::string *why) {
  P11Module m;
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  auto close = on_scope_exit([&] {
    if (s != CK_INVALID_HANDLE) {
      m.fl->C_Logout(s);
      m.fl->C_CloseSession(s);
    }
    p11_close_module(&m);
  });
  if (!open_own_session(&m, &s, true, why)) return false;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  CK_BYTE value[16];
  std::memcpy(value, kKnownMasterKey, sizeof value);
  std::string label = kKnownKeyLabel;
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &cls, sizeof cls},          {CKA_KEY_TYPE, &type, sizeof type},
      {CKA_TOKEN, &yes, sizeof yes},          {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},      {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_ENCRYPT, &yes, sizeof yes},        {CKA_DECRYPT, &yes, sizeof yes},
      {CKA_LABEL, label.data(), label.size()}, {CKA_VALUE, value, sizeof value},
  };
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (m.fl->C_CreateObject(s, tmpl, sizeof tmpl / sizeof tmpl[0], &key) != CKR_OK) {
    *why = "importing the known master key failed";
    return false;
  }
  return true;
}

}  // namespace

void DeviceTest::SetUpTestSuite() {
  setup_error_.clear();
  char tmpl[] = "/tmp/qmcsp-e2e-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    setup_error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  AdminDevice device;
  device.token_label = kTokenLabel;
  AdminPin so = make_pin(kSoPin);
  AdminPin user = make_pin(kUserPin);
  AdminInitResult made;
  std::string error;
  if (admin_init_softhsm(dir_ + "/device", device, so, user, &made, &error) != 0) {
    setup_error_ = "admin_init_softhsm: " + error;
    return;
  }
  // The module reads SOFTHSM2_CONF when it initialises; the library is sent
  // the Windows path and reads QMCSP_CONF.
  setenv("SOFTHSM2_CONF", made.softhsm_conf.c_str(), 1);
  setenv("QMCSP_CONF", made.ini_path.c_str(), 1);
  ini_ = made.ini_path;

  if (!import_known_key(&error)) {
    setup_error_ = error;
    return;
  }
  known_ini_ = dir_ + "/known.ini";
  device.master_key_label = kKnownKeyLabel;
  if (admin_write_ini(known_ini_, device, &error) != 0) {
    setup_error_ = error;
    return;
  }
  pin_file_ = write_file("pin", std::string(kUserPin) + "\n");

  // The installed library when the install stage names it, else the built one.
  const char *installed = std::getenv("QMCSP_E2E_LIBRARY");
  const char *library = installed != nullptr && installed[0] != '\0' ? installed : QMCSP_LIBRARY;
  lib_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib_ == nullptr) {
    setup_error_ = std::string("dlopen ") + library + ": " + dlerror();
    return;
  }
  struct Sym {
    const char *name;
    void **slot;
  };
  const Sym syms[] = {
      {"QMCSP_Init", reinterpret_cast<void **>(&api_.Init)},
      {"QMCSP_End", reinterpret_cast<void **>(&api_.End)},
      {"QMCSP_GenerateRSAKeyPair", reinterpret_cast<void **>(&api_.GenerateRSAKeyPair)},
      {"QMCSP_EncMsgSystemMasterKeyCur", reinterpret_cast<void **>(&api_.EncMaster)},
      {"QMCSP_DecMsgSystemMasterKeyCur", reinterpret_cast<void **>(&api_.DecMaster)},
      {"QMCSP_SSF33Encrypt", reinterpret_cast<void **>(&api_.Ssf33Encrypt)},
      {"QMCSP_SSF33Decrypt", reinterpret_cast<void **>(&api_.Ssf33Decrypt)},
  };
  for (const Sym &s : syms) {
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
  api_ = QmcspApi{};
  unsetenv("QMCSP_CONF");
  unsetenv("SOFTHSM2_CONF");
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  dir_.clear();
}

void DeviceTest::SetUp() { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

uint32_t DeviceTest::open(const char *config_path) {
  uint32_t h = 0;
  EXPECT_EQ(api_.Init(&h, config_path, kUserPin), 0) << config_path;
  EXPECT_NE(h, 0u);
  return h;
}

long DeviceTest::session_objects() {
  P11Module m;
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  auto close = on_scope_exit([&] {
    if (s != CK_INVALID_HANDLE) m.fl->C_CloseSession(s);
    p11_close_module(&m);
  });
  std::string why;
  if (!open_own_session(&m, &s, false, &why)) return -1;
  if (m.initialised_here) return -1;  // no libqmcsp session holds the module
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_TOKEN, &no, sizeof no}};
  if (m.fl->C_FindObjectsInit(s, tmpl, 1) != CKR_OK) return -1;
  CK_OBJECT_HANDLE found[16];
  CK_ULONG n = 0;
  CK_RV rv = m.fl->C_FindObjects(s, found, 16, &n);
  m.fl->C_FindObjectsFinal(s);
  return rv == CKR_OK ? static_cast<long>(n) : -1;
}

std::string DeviceTest::write_file(const std::string &name, const std::string &text) {
  std::string path = dir_ + "/" + name;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}
