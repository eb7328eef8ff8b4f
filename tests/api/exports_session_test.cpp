// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "export_test_support.h"

namespace {

// Checks how the exports open, replace and end the device session, and what they hand to the
// device while doing so. A PIN file is first judged by the library, and only an accepted one leads
// to a device call, which the fake records with its PIN, configuration path and handle. The
// library keeps its handle for the life of the process, so a session can outlast the test or table
// row that opened it. The tests therefore follow the handle's value and address through the log,
// whose indexes count from the last reset or clear.
constexpr const char *CONFIG_PATH = "C:\\WINNT\\system32\\qmcrypt.ini";

// No session is opened in SetUp; a test that needs one calls open_session() itself.
class SessionExports : public ExportTest {};

// Must see the load-time handle: skipped when an earlier test of this
// process already opened a session (CTest runs each test in a process of
// its own).
TEST_F(SessionExports, EndBeforeAnyInitHandsOverAZeroHandle) {
  // The flag covers the whole process, so a new test that opens a session without open_session()
  // has to set it too.
  if (session_was_opened()) GTEST_SKIP() << "a session was opened earlier in this process";
  EXPECT_EQ(C_EndDevice(), 1);  // the device refuses the zero handle
  ASSERT_EQ(fake_call_count(), 1u);
  const FAKE_CALL *c = fake_call_at(0);
  EXPECT_EQ(c->function, FAKE_END);
  EXPECT_NE(c->session_address, nullptr);
  EXPECT_EQ(c->session, 0u);
}

// Says what is put at the path and how the variable is set. Empty means a variable set to the
// empty string; an empty file is a REGULAR case with no content. Missing names a path where
// nothing was created.
enum class Kind { REGULAR, OTHER_OWNER, UNSET, Empty, Missing, DIRECTORY, SYMLINK, Fifo };

struct PIN_CASE {
  const char *name;
  Kind kind;
  // A std::string built with an explicit length, so the row with a NUL inside keeps all 8 bytes
  // instead of ending at the fourth.
  std::string content;
  mode_t mode;
  bool accepted;
};

// Accepted is a regular file of the user's own, with no read or write bit for group or others,
// holding exactly 8 characters from space to tilde and at most one line end, \n or \r\n. Nothing
// is trimmed: a ninth character is refused even if it is a space.
const PIN_CASE PIN_CASES[] = {
    {"8 characters", Kind::REGULAR, "QmPin#42", 0600, true},
    {"with \\n", Kind::REGULAR, "QmPin#42\n", 0600, true},
    {"with \\r\\n", Kind::REGULAR, "QmPin#42\r\n", 0600, true},
    {"read-only for the owner", Kind::REGULAR, "QmPin#42", 0400, true},
    {"space and tilde are printable", Kind::REGULAR, "Qm Pin~4", 0600, true},
    {"others may read", Kind::REGULAR, "QmPin#42", 0644, false},
    {"group may read", Kind::REGULAR, "QmPin#42", 0640, false},
    {"others only may read", Kind::REGULAR, "QmPin#42", 0604, false},
    {"group may write", Kind::REGULAR, "QmPin#42", 0620, false},
    {"others may write", Kind::REGULAR, "QmPin#42", 0602, false},
    {"group and others may write", Kind::REGULAR, "QmPin#42", 0622, false},
    {"owner execute bit only", Kind::REGULAR, "QmPin#42", 0700, true},
    {"owned by another user", Kind::OTHER_OWNER, "QmPin#42", 0600, false},
    {"7 characters", Kind::REGULAR, "QmPin#4", 0600, false},
    {"7 characters and \\n", Kind::REGULAR, "QmPin#4\n", 0600, false},
    {"9 characters", Kind::REGULAR, "QmPin#42x", 0600, false},
    {"trailing space", Kind::REGULAR, "QmPin#42 ", 0600, false},
    {"two line ends", Kind::REGULAR, "QmPin#42\n\n", 0600, false},
    {"lone \\r", Kind::REGULAR, "QmPin#42\r", 0600, false},
    {"\\n\\r", Kind::REGULAR, "QmPin#42\n\r", 0600, false},
    {"empty file", Kind::REGULAR, "", 0600, false},
    {"control character", Kind::REGULAR, "QmPin#4\x07", 0600, false},
    {"DEL", Kind::REGULAR, "QmPin#4\x7f", 0600, false},
    {"non-ASCII byte", Kind::REGULAR, "QmPin#4\xc3", 0600, false},
    {"NUL inside", Kind::REGULAR, std::string("QmPi\0#42", 8), 0600, false},
    {"tab", Kind::REGULAR, "QmPin#4\t", 0600, false},
    {"variable unset", Kind::UNSET, "", 0600, false},
    {"variable empty", Kind::Empty, "", 0600, false},
    {"missing file", Kind::Missing, "", 0600, false},
    {"directory", Kind::DIRECTORY, "", 0700, false},
    {"symbolic link to a valid file", Kind::SYMLINK, "QmPin#42", 0600, false},
    {"FIFO", Kind::Fifo, "", 0600, false},
};

TEST_F(SessionExports, InitReadsThePinFileAndRefusesEveryBadSetting) {
  for (const PIN_CASE &c : PIN_CASES) {
    SCOPED_TRACE(c.name);
    // Must come before the reset and the next open. With the old handle still held, C_InitDevice
    // would also end that session, and the count of one call below would be 2. The result is
    // ignored because there may be nothing to end.
    C_EndDevice();  // the previous case's session: each case starts with none open
    fake_reset();
    // A fresh folder for each row, so the path is free for mkdir, mkfifo and symlink; it is
    // removed on continue as well.
    TEMP_DIR dir;
    const std::string path = dir.file("pin");
    switch (c.kind) {
      case Kind::REGULAR: write_file(path, c.content, c.mode); break;
      case Kind::OTHER_OWNER:
        // Only root can give a file away; elsewhere this case cannot be made.
        if (geteuid() != 0) continue;
        write_file(path, c.content, c.mode);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        break;
      case Kind::SYMLINK:
        // The target alone would be accepted, so the refusal is due to the link.
        write_file(dir.file("target"), c.content, c.mode);
        ASSERT_EQ(symlink(dir.file("target").c_str(), path.c_str()), 0);
        break;
      // Mode 0700 gives group and others nothing, which leaves the file type as the reason for
      // refusal.
      case Kind::DIRECTORY: ASSERT_EQ(mkdir(path.c_str(), c.mode), 0); break;
      // Nobody opens the other end, so a plain blocking open for reading would hang the test here.
      case Kind::Fifo: ASSERT_EQ(mkfifo(path.c_str(), c.mode), 0); break;
      case Kind::UNSET:
      case Kind::Empty:
      case Kind::Missing: break;
    }
    if (c.kind == Kind::UNSET) unsetenv(PIN_VARIABLE);
    else setenv(PIN_VARIABLE, c.kind == Kind::Empty ? "" : path.c_str(), 1);
    // The PIN without its line end: "QmPin#42\r\n" gives "QmPin#42". Used for accepted rows only,
    // whose content has at least 8 characters.
    const std::string pin = c.content.substr(0, 8);
    // The fake refuses a PIN other than the expected one, and some rows differ from its default.
    if (c.accepted) fake_expect_init(CONFIG_PATH, pin.c_str());

    const std::int32_t r = C_InitDevice();
    if (!c.accepted) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(fake_call_count(), 0u);  // the device library is not called
      continue;
    }
    session_was_opened() = true;
    EXPECT_EQ(r, 0);
    ASSERT_EQ(fake_call_count(), 1u);
    const FAKE_CALL *call = fake_call_at(0);
    EXPECT_EQ(call->function, FAKE_INIT);
    EXPECT_EQ(std::string(call->pin), pin);
    EXPECT_EQ(call->pin_len, 8u);  // NUL-terminated right behind the 8 characters
    EXPECT_STREQ(call->config_path, CONFIG_PATH);
    // 29 characters, each doubled backslash of the literal counting as one.
    EXPECT_EQ(call->config_path_len, 29u);
    EXPECT_NE(call->session_after, 0u);
  }
}

TEST_F(SessionExports, InitIsOneWhenTheDeviceRefusesWhateverItsCode) {
  fake_expect_init(CONFIG_PATH, "Other#PN");  // the file's PIN is not the device's
  EXPECT_EQ(C_InitDevice(), 1);
  EXPECT_EQ(fake_call_count(), 1u);
  EXPECT_STREQ(fake_call_at(0)->pin, FAKE_DEFAULT_PIN);

  // Drops the expected PIN set above, so the refusals that follow come from the armed failures.
  fake_reset();
  fake_set_failure_code(2);
  fake_fail_call(FAKE_INIT, 1);
  EXPECT_EQ(C_InitDevice(), 1);
  fake_set_failure_code(-7);
  fake_fail_call(FAKE_INIT, 1);
  EXPECT_EQ(C_InitDevice(), 1);
  EXPECT_EQ(fake_open_sessions(), 0u);
}

TEST_F(SessionExports, InitReplacesTheOpenSessionOnceTheNewOneIsOpen) {
  open_session();
  ASSERT_EQ(C_InitDevice(), 0);
  ASSERT_EQ(fake_call_count(), 2u);
  // init is read again after further calls, so the log entries must stay in place until the log is
  // cleared.
  const FAKE_CALL *init = fake_call_at(0);
  const FAKE_CALL *end = fake_call_at(1);
  // session is the handle as the call received it, session_after as the call left it. The log was
  // cleared after the first open, so the old handle is read from the second one.
  const std::uint32_t first = init->session;
  const std::uint32_t second = init->session_after;
  EXPECT_EQ(init->function, FAKE_INIT);
  EXPECT_NE(first, second);
  // The old session is ended after the new one opened, through a copy of
  // the handle: the library's own variable keeps the new one.
  EXPECT_EQ(end->function, FAKE_END);
  EXPECT_EQ(end->session, first);
  EXPECT_EQ(end->result, 0);
  // Ending a session zeroes the handle at the address given. Passing the library's own variable
  // would wipe the new handle, and the seal below would be refused.
  EXPECT_NE(end->session_address, init->session_address);
  EXPECT_EQ(fake_open_sessions(), 1u);

  // One byte pads to a single block, so 16 bytes hold the whole envelope.
  std::uint8_t env[16];
  std::uint32_t env_len = 0;
  const std::uint8_t byte = 7;
  ASSERT_EQ(C_EncMsgAppMasterKeyCur(env, &env_len, &byte, 1), 0);
  EXPECT_EQ(fake_call_at(2)->session, second);
  EXPECT_EQ(C_EndDevice(), 0);
  EXPECT_EQ(fake_call_at(3)->session, second);
  EXPECT_EQ(fake_call_at(3)->session_address, init->session_address);
  EXPECT_EQ(fake_open_sessions(), 0u);
  // The device zeroed the handle; a second end hands over 0 and is refused.
  EXPECT_EQ(C_EndDevice(), 1);
  EXPECT_EQ(fake_call_at(4)->session, 0u);

  // A host that opens the session again and again keeps one open.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(C_InitDevice(), 0) << i;
  EXPECT_EQ(fake_open_sessions(), 1u);
  EXPECT_EQ(C_EncMsgAppMasterKeyCur(env, &env_len, &byte, 1), 0);
}

TEST_F(SessionExports, InitThatFailsLeavesTheOpenSessionAsItWas) {
  open_session();
  std::uint8_t env[16];
  std::uint32_t env_len = 0;
  const std::uint8_t byte = 7;
  ASSERT_EQ(C_EncMsgAppMasterKeyCur(env, &env_len, &byte, 1), 0);
  // open_session() cleared the record of its own C_InitDevice, so the handle is taken from a seal.
  const std::uint32_t open = fake_call_at(0)->session;
  fake_clear_log();

  fake_fail_call(FAKE_INIT, 1);  // the device refuses the new session
  EXPECT_EQ(C_InitDevice(), 1);
  unsetenv(PIN_VARIABLE);  // the PIN setting is gone: the device is not called
  EXPECT_EQ(C_InitDevice(), 1);
  // The single entry is the refused FAKE_INIT. The try without a PIN setting logged nothing, and
  // no FAKE_END shows that the old session was left alone.
  ASSERT_EQ(fake_call_count(), 1u);
  EXPECT_EQ(fake_call_at(0)->function, FAKE_INIT);
  EXPECT_EQ(fake_open_sessions(), 1u);

  ASSERT_EQ(C_EncMsgAppMasterKeyCur(env, &env_len, &byte, 1), 0);
  EXPECT_EQ(fake_call_at(1)->session, open);
  EXPECT_EQ(C_EndDevice(), 0);
  EXPECT_EQ(fake_call_at(2)->session, open);
}

TEST_F(SessionExports, EndIsOneWhenTheDeviceRefusesWhateverItsCode) {
  open_session();
  for (std::int32_t code : {1, 2, -1}) {
    SCOPED_TRACE(code);
    fake_set_failure_code(code);
    fake_fail_call(FAKE_END, 1);
    EXPECT_EQ(C_EndDevice(), 1);
  }
  // The refused ends must leave the handle in place, or the last C_EndDevice would hand over 0 and
  // fail.
  EXPECT_EQ(fake_open_sessions(), 1u);
  EXPECT_EQ(C_EndDevice(), 0);
}

}  // namespace
