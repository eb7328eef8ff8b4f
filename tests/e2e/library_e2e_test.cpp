// SPDX-License-Identifier: Apache-2.0
// libormvale.so end to end on a throwaway SoftHSM2 token, through the
// device stand-in: the session PIN setting, master-key envelopes that
// persist across processes, and the whole road from generation through
// transfer to recovery, checked by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <sys/auxv.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ormvale.h"
#include "qmcsp/admin/admin.h"
#include "support/openssl_keys.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char *USER_PIN = "e2E-pin8";
constexpr const char *SO_PIN = "so-pin-e2e";

ADMIN_PIN make_pin(const char *text) {
  ADMIN_PIN pin{};
  pin.len = std::strlen(text);
  std::memcpy(pin.text, text, pin.len);
  return pin;
}

void write_file(const std::string &path, const void *data, std::size_t len, mode_t mode) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(data, 1, len, f), len);
  std::fclose(f);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LibraryE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ormvale-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const ADMIN_PIN so = make_pin(SO_PIN), user = make_pin(USER_PIN);
    ADMIN_INIT_RESULT result;
    std::string error;
    ASSERT_EQ(admin_init_softhsm(dir_ + "/device", ADMIN_DEVICE{}, so, user, &result, &error), 0) << error;
    setenv("QMCSP_CONF", result.ini_path.c_str(), 1);
    pin_file_ = dir_ + "/pin";
    write_file(pin_file_, USER_PIN, 8, 0600);
    setenv("ORMVALE_PIN_FILE", pin_file_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void SetUp() override { setenv("ORMVALE_PIN_FILE", pin_file_.c_str(), 1); }

  static std::string dir_;
  static std::string pin_file_;
};
std::string LibraryE2E::dir_;
std::string LibraryE2E::pin_file_;

Bytes seal(const Bytes &plain) {
  Bytes env(4096);
  std::uint32_t len = 0;
  EXPECT_EQ(C_EncMsgAppMasterKeyCur(env.data(), &len, plain.data(), static_cast<std::uint32_t>(plain.size())), 0);
  env.resize(len);
  return env;
}

Bytes open(const Bytes &env, std::int32_t *status = nullptr) {
  Bytes plain(4096);
  std::uint32_t len = 0;
  const std::int32_t rc =
      C_DecMsgAppMasterKeyCur(plain.data(), &len, env.data(), static_cast<std::uint32_t>(env.size()));
  if (status != nullptr) *status = rc;
  else EXPECT_EQ(rc, 0);
  plain.resize(rc == 0 ? len : 0);
  return plain;
}

TEST_F(LibraryE2E, AWrongPinOpensNoSession) {
  const std::string wrong = dir_ + "/wrong-pin";
  write_file(wrong, "e2E-pin9\n", 9, 0600);
  setenv("ORMVALE_PIN_FILE", wrong.c_str(), 1);
  EXPECT_EQ(C_InitDevice(), 1);
}

TEST_F(LibraryE2E, EnvelopesOfEveryLengthRoundTrip) {
  ASSERT_EQ(C_InitDevice(), 0);
  Bytes plain;
  for (std::uint32_t n = 0; n <= 4095; ++n) {
    const Bytes env = seal(plain);
    ASSERT_EQ(env.size(), (n / 16 + 1) * 16) << n;
    ASSERT_EQ(open(env), plain) << n;
    plain.push_back(static_cast<std::uint8_t>(n * 31 + 7));
  }
  EXPECT_EQ(C_EndDevice(), 0);
}

TEST_F(LibraryE2E, EnvelopesOpenInAnotherProcess) {
  Bytes plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i ^ 0xA5);
  ASSERT_EQ(C_InitDevice(), 0);
  const Bytes env = seal(plain);
  ASSERT_EQ(C_EndDevice(), 0);
  write_file(dir_ + "/envelope", env.data(), env.size(), 0600);
  write_file(dir_ + "/expected", plain.data(), plain.size(), 0600);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string envelope = dir_ + "/envelope", expected = dir_ + "/expected";
    execl(E2E_SELF, E2E_SELF, "--open-envelope", envelope.c_str(), expected.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST_F(LibraryE2E, ASetIdHostTakesNoPinFileFromItsEnvironment) {
  // A set-group-ID copy of this program runs in secure mode: the PIN file
  // its caller's environment names must not even be opened (inotify tells,
  // from outside the process).  The copy without the bit shows that the
  // watch sees the library open it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the copy another group";
  const std::string host = dir_ + "/set-id-host";
  std::filesystem::copy_file(E2E_SELF, host, std::filesystem::copy_options::overwrite_existing);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, pin_file_.c_str(), IN_OPEN), 0);
  auto opened = [&] {
    char buf[4096];
    bool any = false;
    while (read(watch, buf, sizeof buf) > 0) any = true;
    return any;
  };
  auto run = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(host.c_str(), host.c_str(), "--init-device", static_cast<char *>(nullptr));
      _exit(127);
    }
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
    return WEXITSTATUS(wstatus);
  };
  ASSERT_EQ(chown(host.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(host.c_str(), 0755), 0);
  opened();
  EXPECT_EQ(run(), 0) << "not in secure mode, the session opens";
  EXPECT_TRUE(opened());
  ASSERT_EQ(chmod(host.c_str(), 02755), 0);
  const int secure = run();
  if (secure == 0 || secure == 1) GTEST_SKIP() << "the set-group-ID bit took no effect here (nosuid)";
  EXPECT_EQ(secure, 3) << "in secure mode the session does not open";
  EXPECT_FALSE(opened()) << "the PIN file named by the environment was opened";
  close(watch);
}

TEST_F(LibraryE2E, CallsAfterEndDeviceFail) {
  ASSERT_EQ(C_InitDevice(), 0);
  const Bytes env = seal(Bytes{1, 2, 3});
  ASSERT_EQ(C_EndDevice(), 0);
  std::int32_t status = 0;
  open(env, &status);
  EXPECT_EQ(status, 1);
  Bytes out(16);
  std::uint32_t len = 0;
  const std::uint8_t one = 1;
  EXPECT_EQ(C_EncMsgAppMasterKeyCur(out.data(), &len, &one, 1), 1);
  EXPECT_EQ(C_EndDevice(), 1);  // nothing left to close
}

TEST_F(LibraryE2E, EachInitReplacesTheSessionSoAHundredInitsThenASealWork) {
  // More than the stand-in's 64 open sessions, had each stayed open.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(C_InitDevice(), 0) << i;
  const Bytes plain{'a', 'f', 't', 'e', 'r', ' ', '1', '0', '0'};
  EXPECT_EQ(open(seal(plain)), plain);
  EXPECT_EQ(C_EndDevice(), 0);
}

TEST_F(LibraryE2E, AChildAfterForkGetsOneUntilItOpensItsOwnSession) {
  ASSERT_EQ(C_InitDevice(), 0);
  const Bytes plain(100, 0x3C);
  const Bytes env = seal(plain);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // No test assertions in the child: its exit status says what failed.
    Bytes out(4096);
    std::uint32_t len = 0;
    const auto size = static_cast<std::uint32_t>(env.size());
    if (C_DecMsgAppMasterKeyCur(out.data(), &len, env.data(), size) != 1) _exit(10);
    if (C_InitDevice() != 0) _exit(11);
    if (C_DecMsgAppMasterKeyCur(out.data(), &len, env.data(), size) != 0) _exit(12);
    out.resize(len);
    if (out != plain) _exit(13);
    if (C_EndDevice() != 0) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 10: the parent's session served the child; 11 to 14: the child's own
  // session failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(open(env), plain);  // the parent's session is untouched
  EXPECT_EQ(C_EndDevice(), 0);
}

TEST_F(LibraryE2E, TheWholeRoadOnTheToken) {
  ASSERT_EQ(C_InitDevice(), 0);
  Bytes pub(140), env(624);
  std::uint32_t pub_len = 0, env_len = 0;
  ASSERT_EQ(C_GenKeyPair(0, 0, 1024, pub.data(), &pub_len, env.data(), &env_len), 0);
  ASSERT_EQ(pub_len, 140u);
  env.resize(env_len);
  const Bytes key_der = open(env);

  // The generated key checks out with OpenSSL and matches the public key.
  const pkey_ptr key = private_key_of_der(key_der.data(), key_der.size());
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(openssl_checks_key(key.get()));
  const bn_ptr n = pkey_bn(key.get(), OSSL_PKEY_PARAM_RSA_N);
  EXPECT_EQ(BN_num_bits(n.get()), 1024);
  const pkey_ptr pub_key = public_key_of_der(pub.data(), 140);
  ASSERT_NE(pub_key, nullptr);
  EXPECT_EQ(BN_cmp(pkey_bn(pub_key.get(), OSSL_PKEY_PARAM_RSA_N).get(), n.get()), 0);

  // A 2048-bit recipient from OpenSSL.
  const EVP_PKEY *recipient = test_key(2048, 65537).pkey.get();
  const Bytes rpub = public_der(recipient);
  const Bytes rpriv = private_der(recipient);

  Bytes block(256), wrapped(env.size() + 16);
  std::uint32_t block_len = 0, wrapped_len = 0;
  ASSERT_EQ(C_Ormvale(0, rpub.data(), static_cast<std::uint32_t>(rpub.size()), env.data(), env_len, block.data(),
                      &block_len, wrapped.data(), &wrapped_len),
            0);
  EXPECT_EQ(block_len, 256u);
  Bytes session_key;
  EXPECT_TRUE(
      pkey_decrypt(recipient, Bytes(block.begin(), block.begin() + block_len), &session_key, RSA_PKCS1_PADDING));
  EXPECT_EQ(session_key.size(), 16u);

  Bytes out(wrapped_len);
  std::uint32_t out_len = 0;
  ASSERT_EQ(C_GetPriKey(0, rpriv.data(), static_cast<std::uint32_t>(rpriv.size()), block.data(), block_len,
                        wrapped.data(), wrapped_len, out.data(), &out_len),
            0);
  out.resize(out_len);
  EXPECT_EQ(out, key_der);
  EXPECT_EQ(C_EndDevice(), 0);
}

}  // namespace

// `e2e_library_tests --open-envelope ENVELOPE EXPECTED`, the second process
// of EnvelopesOpenInAnotherProcess: opens ENVELOPE in a session of its own
// on the device that the parent's environment names, and exits 0 when it
// gives back the bytes of EXPECTED.
static int open_in_this_process(const char *envelope_path, const char *expected_path) {
  const Bytes envelope = read_file(envelope_path);
  Bytes plain(4096);
  std::uint32_t len = 0;
  if (C_InitDevice() != 0) return 2;
  const std::int32_t rc =
      C_DecMsgAppMasterKeyCur(plain.data(), &len, envelope.data(), static_cast<std::uint32_t>(envelope.size()));
  if (C_EndDevice() != 0 || rc != 0) return 3;
  plain.resize(len);
  return plain == read_file(expected_path) ? 0 : 4;
}

// `e2e_library_tests --session-host`, a host that keeps one session for
// scripts/test.d/35-remote-device.sh: it opens the session once, prints
// "open", then for each line "seal" on standard input seals and opens a
// message and prints 0 when it came back and 1 when a call failed; "end"
// closes the session.  SIGPIPE keeps its default action: one that reached
// the process would end it.
static int session_host() {
  std::signal(SIGPIPE, SIG_DFL);
  if (C_InitDevice() != 0) return 2;
  std::printf("open\n");
  std::fflush(stdout);
  char line[16];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (std::strcmp(line, "end\n") == 0) return C_EndDevice() == 0 ? 0 : 3;
    const Bytes plain(100, 0x5A);
    Bytes env(4096), back(4096);
    std::uint32_t env_len = 0, back_len = 0;
    const bool ok = C_EncMsgAppMasterKeyCur(env.data(), &env_len, plain.data(), 100) == 0 &&
                    C_DecMsgAppMasterKeyCur(back.data(), &back_len, env.data(), env_len) == 0 && back_len == 100 &&
                    std::equal(plain.begin(), plain.end(), back.begin());
    std::printf("%d\n", ok ? 0 : 1);
    std::fflush(stdout);
  }
  return 4;
}

// `e2e_library_tests --init-device`, the host of
// ASetIdHostTakesNoPinFileFromItsEnvironment: exits 2 when it runs in
// secure mode (set-user-ID or set-group-ID), plus 1 when C_InitDevice
// fails.
static int init_device_in_this_process() {
  const int secure = getauxval(AT_SECURE) != 0 ? 2 : 0;
  if (C_InitDevice() != 0) return secure + 1;
  C_EndDevice();
  return secure;
}

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--open-envelope") == 0) return open_in_this_process(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "--session-host") == 0) return session_host();
  if (argc == 2 && std::strcmp(argv[1], "--init-device") == 0) return init_device_in_this_process();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
