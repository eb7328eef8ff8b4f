// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the export-level tests: PIN files in a private
// temporary folder, the ORMVALE_PIN_FILE setting, and a fixture that opens
// a session through C_InitDevice.
#ifndef ORMVALE_TESTS_API_EXPORT_SUPPORT_H
#define ORMVALE_TESTS_API_EXPORT_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ormvale.h"
#include "tests/fake/qmcsp_fake.h"

constexpr const char *PIN_VARIABLE = "ORMVALE_PIN_FILE";

// Set once any test of this process has opened a session through
// C_InitDevice (the library's handle is then no longer the load-time 0).
inline bool &session_was_opened() {
  static bool opened = false;
  return opened;
}

class TEMP_DIR {
 public:
  TEMP_DIR() {
    std::string templ = (std::filesystem::temp_directory_path() / "ormvale-pin-XXXXXX").string();
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TEMP_DIR() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TEMP_DIR(const TEMP_DIR &) = delete;
  TEMP_DIR &operator=(const TEMP_DIR &) = delete;
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes exactly `content` to path with exactly `mode` (whatever the umask).
inline void write_file(const std::string &path, const std::string &content, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

// A test with the fake device reset and a valid PIN file set up;
// open_session() then opens a session through the export.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    pin_file_ = dir_.file("pin");
    write_file(pin_file_, std::string(FAKE_DEFAULT_PIN) + "\n", 0600);
    setenv(PIN_VARIABLE, pin_file_.c_str(), 1);
  }
  void TearDown() override { unsetenv(PIN_VARIABLE); }

  void open_session() {
    ASSERT_EQ(C_InitDevice(), 0);
    session_was_opened() = true;
    fake_clear_log();
  }

  TEMP_DIR dir_;
  std::string pin_file_;
};

#endif
