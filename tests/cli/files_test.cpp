// SPDX-License-Identifier: Apache-2.0
// Output files: secrets never readable by others, existing files kept
// unless forced, nothing half-written left behind; input limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cli/files.h"

namespace {

namespace fs = std::filesystem;

// Every case runs twice: with unnamed files (O_TMPFILE), and through a
// temporary name as on a file system without them.
class FilesTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ormvale-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_umask_ = umask(022);
    files_use_unnamed_temporaries(GetParam());
  }
  void TearDown() override {
    files_use_unnamed_temporaries(true);
    umask(old_umask_);
    fs::remove_all(dir_);
  }

  std::string path(const char *name) const { return (dir_ / name).string(); }

  static std::string contents(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode_of(const std::string &p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Only the named files: no temporary file is left behind.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_P(FilesTest, SecretsGetMode0600WhateverTheUmask) {
  umask(0);
  const wiped_bytes secret = bytes_of("private key DER");
  ASSERT_FALSE(write_output("out", path("key.der"), as_span(secret), SECRECY::SECRET, false).failed());
  EXPECT_EQ(mode_of(path("key.der")), 0600u);
  EXPECT_EQ(contents(path("key.der")), "private key DER");

  ASSERT_FALSE(write_output("public key", path("pub.der"), as_span(secret), SECRECY::PUBLIC_DATA, false).failed());
  EXPECT_EQ(mode_of(path("pub.der")), 0666u);
  umask(027);
  ASSERT_FALSE(write_output("public key", path("pub2.der"), as_span(secret), SECRECY::PUBLIC_DATA, false).failed());
  EXPECT_EQ(mode_of(path("pub2.der")), 0640u);
  EXPECT_EQ(entries(), 3u);
}

TEST_P(FilesTest, KeepsAnExistingFileUnlessForced) {
  { std::ofstream(path("key.der")) << "old"; }
  chmod(path("key.der").c_str(), 0644);
  const wiped_bytes data = bytes_of("new");

  const FAILURE f = write_output("out", path("key.der"), as_span(data), SECRECY::SECRET, false);
  EXPECT_EQ(f.exit_code, EXIT_OUTPUT);
  EXPECT_EQ(f.stage, "out");
  EXPECT_EQ(f.message, "'" + path("key.der") + "' exists (use --force to replace it)");
  EXPECT_EQ(contents(path("key.der")), "old");
  EXPECT_EQ(check_output("out", path("key.der"), false).message, f.message);

  // Forced, the file is replaced whole, and a secret does not inherit the
  // old file's wider mode.
  ASSERT_FALSE(write_output("out", path("key.der"), as_span(data), SECRECY::SECRET, true).failed());
  EXPECT_EQ(contents(path("key.der")), "new");
  EXPECT_EQ(mode_of(path("key.der")), 0600u);
  EXPECT_EQ(entries(), 1u);
}

// A forced write renames a new file over the target: over a device node, a
// FIFO or a symbolic link that would put a file in the place of something
// else (as root, /dev/null).  Each is refused, forced or not, and stays.
TEST_P(FilesTest, ReplacesOnlyRegularFilesEvenWhenForced) {
  { std::ofstream(path("target")) << "kept"; }
  fs::create_symlink(path("target"), path("link"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  struct CASE {
    const char *name;
    const char *kind;
  };
  std::vector<CASE> cases = {
      {"link", "a symbolic link"},      // to a regular file, which is not written through either
      {"dangling", "a symbolic link"},  // link(2) and rename(2) would both take its name
      {"fifo", "a FIFO"},
  };
  // The node of /dev/null, in the test's own folder (root only).
  if (geteuid() == 0 && mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases.push_back({"null", "a character device"});
  }
  const std::size_t before = entries();
  const wiped_bytes data = bytes_of("new");
  for (const CASE &c : cases) {
    struct stat was {};
    ASSERT_EQ(lstat(path(c.name).c_str(), &was), 0);
    const std::string message =
        "'" + path(c.name) + "' is " + c.kind + "; only a regular file is replaced, even with --force";
    for (bool force : {false, true}) {
      const FAILURE f = write_output("out", path(c.name), as_span(data), SECRECY::SECRET, force);
      EXPECT_EQ(f.exit_code, EXIT_OUTPUT) << c.name << " force " << force;
      EXPECT_EQ(f.message, message);
      EXPECT_EQ(check_output("out", path(c.name), force).message, message);
      struct stat now {};
      ASSERT_EQ(lstat(path(c.name).c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, was.st_ino) << c.name;
      EXPECT_EQ(now.st_mode, was.st_mode) << c.name;
    }
  }
  EXPECT_EQ(contents(path("target")), "kept");
  EXPECT_EQ(entries(), before);
}

TEST_P(FilesTest, RefusesOutputsThatCannotBeWritten) {
  const wiped_bytes data = bytes_of("x");
  fs::create_directory(dir_ / "sub");
  struct CASE {
    std::string path;
    std::string message;
  };
  const CASE cases[] = {
      {path("missing/key.der"),
       "the folder '" + path("missing") + "' of '" + path("missing/key.der") + "' does not exist"},
      {path("sub"), "'" + path("sub") + "' is a folder"},
      {path("sub") + "/", "'" + path("sub") + "/' names a folder, not a file"},
  };
  for (const CASE &c : cases) {
    for (bool force : {false, true}) {
      const FAILURE f = write_output("out", c.path, as_span(data), SECRECY::SECRET, force);
      EXPECT_EQ(f.exit_code, EXIT_OUTPUT) << c.path;
      EXPECT_EQ(f.message, c.message);
    }
  }
  EXPECT_EQ(entries(), 1u);
}

TEST_P(FilesTest, ReadsInputsWithinTheirLimits) {
  {
    std::ofstream(path("sixteen"), std::ios::binary) << std::string(16, 'a');
    std::ofstream(path("empty"), std::ios::binary);
  }
  wiped_bytes out;
  ASSERT_FALSE(read_input("envelope", path("sixteen"), 16, 16, out).failed());
  EXPECT_EQ(out.size(), 16u);

  struct CASE {
    std::string path;
    std::size_t min, max;
    std::string message;
  };
  const CASE cases[] = {
      {path("sixteen"), 0, 15, "'" + path("sixteen") + "' is longer than 15 bytes"},
      {path("sixteen"), 17, 100, "'" + path("sixteen") + "' is only 16 bytes long"},
      {path("empty"), 1, 100, "'" + path("empty") + "' is empty"},
      {path("none"), 0, 100, "cannot read '" + path("none") + "': No such file or directory"},
      {dir_.string(), 0, 100, "'" + dir_.string() + "' is a folder, not a file"},
  };
  for (const CASE &c : cases) {
    out = bytes_of("x");
    const FAILURE f = read_input("envelope", c.path, c.min, c.max, out);
    EXPECT_EQ(f.exit_code, EXIT_INPUT) << c.message;
    EXPECT_EQ(f.stage, "envelope");
    EXPECT_EQ(f.message, c.message);
    EXPECT_TRUE(out.empty() || out == bytes_of("x"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FilesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
