// SPDX-License-Identifier: Apache-2.0
// A throwaway device for the end-to-end tests of libqmcsp.so: a SoftHSM2
// token, or with QMCSP_E2E_BACKEND=nss an NSS softoken database (the
// default device of qmcsp-admin init).
//
// Once per test process: a temporary folder with a token made through the
// admin functions (the way qmcsp-admin init makes one), QMCSP_CONF (and
// SOFTHSM2_CONF for SoftHSM2) pointing into it, a second master key of known value imported
// beside the generated one (so that OpenSSL can serve as the oracle), and
// the built libqmcsp.so loaded by path.  The folder is removed at the end.
// With QMCSP_E2E_REMOTE=1 the same suite runs over p11-kit's remoting.
#ifndef TESTS_QMCSP_DEVICE_FIXTURE_H
#define TESTS_QMCSP_DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The seven device functions, looked up by name.
struct QmcspApi {
  int32_t (*Init)(uint32_t *, const char *, const char *);
  int32_t (*End)(uint32_t *);
  int32_t (*generate_rsa_key_pair)(uint32_t, uint32_t, uint32_t, const uint8_t *, uint32_t, void *, void *);
  int32_t (*enc_master)(uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t *);
  int32_t (*dec_master)(uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t *);
  int32_t (*ssf33_encrypt)(uint32_t, uint32_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint8_t *,
                           uint32_t *);
  int32_t (*ssf33_decrypt)(uint32_t, uint32_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint8_t *,
                           uint32_t *);
};

// The path the library passes to QMCSP_Init.
constexpr const char *WINDOWS_CONFIG_PATH = "C:\\WINNT\\system32\\qmcrypt.ini";
constexpr const char *USER_PIN = "Ab3$efgh";
constexpr const char *SO_PIN = "so-pin-0815";
constexpr const char *kTokenLabel = "qmcsp-e2e";
constexpr const char *KNOWN_KEY_LABEL = "e2e-known-master";
// AES-128 keys on the token whose value could leave it.
constexpr const char *EXTRACTABLE_KEY_LABEL = "e2e-extractable";
constexpr const char *NOT_SENSITIVE_KEY_LABEL = "e2e-not-sensitive";
// The value of the imported master key: 00 01 02 ... 0f.
extern const uint8_t KNOWN_MASTER_KEY[16];

class DeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // Opens a session with the user PIN through the given configuration path
  // (default: the Windows path, read through QMCSP_CONF); fails the test
  // when the device refuses.
  uint32_t open(const char *config_path = WINDOWS_CONFIG_PATH);

  // The number of session objects on the token, seen from a session of
  // the test's own; valid while a libqmcsp session keeps the token logged
  // in (session objects are visible to every session of the process).
  static long session_objects();

  // Writes text to a file of mode 0600 in the device folder and returns its
  // path.
  static std::string write_file(const std::string &name, const std::string &text);

  static QmcspApi api_;
  static std::string dir_;        // the temporary folder
  static std::string ini_;        // qmcrypt.ini of the generated master key
  static std::string known_ini_;  // the same token, the known master key
  static std::string pin_file_;
  static std::string token_uri_;  // the URI qmcsp-admin init wrote
  // QMCSP_E2E_BACKEND=nss: the device is an NSS softoken database.
  static bool nss_;
  static std::string module_;       // the device's module
  static std::string token_label_;  // its token's label
  // The INI lines that name the device's token (token_label, and nss_db
  // for NSS) and its module (empty for SoftHSM2, the default module).
  static std::string token_lines_;
  static std::string module_line_;
  static std::string db_line_;    // "nss_db = ...\n" for NSS, else empty
  static std::string uri_token_;  // the label as a token URI writes it
  static std::string setup_error_;
  static void *lib_;
  // QMCSP_E2E_REMOTE=1: the INI files name p11-kit-client.so and the
  // token that a `p11-kit server` started here exports; every call goes
  // over p11-kit's remoting.
  static bool remote_;
  static int server_pid_;
  // Stops the server (SIGTERM, then waits for it) and starts it again.
  static void stop_server();
  static bool restart_server(std::string *why);
};

#endif
