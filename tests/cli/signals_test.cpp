// SPDX-License-Identifier: Apache-2.0
// SIGINT, SIGTERM and SIGHUP in the tool: held over device calls, recorded
// while a session is open, and otherwise the end of the process with the
// registered temporary name removed.  Each case runs in a child process
// (a death test), where the handler is installed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "cli/signals.h"

namespace {

namespace fs = std::filesystem;

class SignalsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ormvale-signals-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // In the child: a file under a temporary name, registered.
  void make_registered_temporary() const {
    const int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = openat(dir, ".out.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (dir < 0 || fd < 0) std::_Exit(90);
    close(fd);
    const SIGNAL_HOLD hold;
    signals_register_temporary(dir, ".out.tmp");
  }
  bool temporary_exists() const { return fs::exists(dir_ / ".out.tmp"); }

  fs::path dir_;
};

// No session open: the handler removes the temporary name, prints the one
// line and exits with 128 + the signal.
TEST_F(SignalsTest, WithoutASessionASignalEndsTheToolAndRemovesTheTemporary) {
  struct CASE {
    int sig;
    int code;
    const char *line;
  };
  const CASE cases[] = {
      {SIGINT, 130, "^ormvale open: interrupted: stopped by SIGINT\n$"},
      {SIGTERM, 143, "^ormvale open: interrupted: stopped by SIGTERM\n$"},
      {SIGHUP, 129, "^ormvale open: interrupted: stopped by SIGHUP\n$"},
  };
  for (const CASE &c : cases) {
    EXPECT_EXIT(
        {
          signals_install("ormvale open");
          make_registered_temporary();
          std::raise(c.sig);
          std::_Exit(0);
        },
        testing::ExitedWithCode(c.code), c.line);
    EXPECT_FALSE(temporary_exists()) << c.line;
  }
}

// A signal ignored when the tool starts (nohup, a shell's background job)
// stays ignored; the others are handled.
TEST_F(SignalsTest, ASignalIgnoredAtStartStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        signals_install("ormvale seal");
        std::raise(SIGHUP);
        std::raise(SIGTERM);
        std::_Exit(0);
      },
      testing::ExitedWithCode(143), "^ormvale seal: interrupted: stopped by SIGTERM\n$");
}

// A name that was registered and then forgotten (it became the target's)
// is left alone.
TEST_F(SignalsTest, AForgottenTemporaryIsKept) {
  EXPECT_EXIT(
      {
        signals_install("ormvale open");
        make_registered_temporary();
        {
          const SIGNAL_HOLD hold;
          signals_forget_temporary();
        }
        std::raise(SIGTERM);
        std::_Exit(0);
      },
      testing::ExitedWithCode(143), "stopped by SIGTERM");
  EXPECT_TRUE(temporary_exists());
}

// A signal during a device call waits for its end; with no session open
// (C_InitDevice refused) it then ends the tool, after the call's work.
TEST_F(SignalsTest, ADeviceCallIsNeverCutShort) {
  EXPECT_EXIT(
      {
        signals_install("ormvale seal");
        {
          const DEVICE_CALL_HOLD call;
          std::raise(SIGTERM);
          std::fputs("the call finished\n", stderr);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(143), "^the call finished\normvale seal: interrupted: stopped by SIGTERM\n$");
}

// With a session open the first signal is only recorded, whether it came
// during a call or between steps; the command stops at its next step with
// 128 + the signal.  A second signal ends the tool at once.
TEST_F(SignalsTest, WithASessionTheFirstSignalIsRecordedAndTheSecondEndsTheTool) {
  EXPECT_EXIT(
      {
        signals_install("ormvale open");
        signals_set_session_open(true);
        {
          const DEVICE_CALL_HOLD call;
          std::raise(SIGINT);
        }
        std::raise(SIGTERM);  // during the call's hold the first was pending; this one is the second
        std::_Exit(1);
      },
      testing::ExitedWithCode(143), "stopped by SIGTERM");
  EXPECT_EXIT(
      {
        signals_install("ormvale open");
        signals_set_session_open(true);
        if (!interrupted().message.empty()) std::_Exit(1);
        std::raise(SIGHUP);
        const FAILURE f = interrupted();
        std::fprintf(stderr, "%d %s: %s\n", f.exit_code, f.stage.c_str(), f.message.c_str());
        make_registered_temporary();
        std::raise(SIGINT);
        std::_Exit(2);
      },
      testing::ExitedWithCode(130),
      "^129 interrupted: stopped by SIGHUP once the device call in progress had finished\n"
      "ormvale open: interrupted: stopped by SIGINT\n$");
  EXPECT_FALSE(temporary_exists());
}

}  // namespace
