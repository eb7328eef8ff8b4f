// SPDX-License-Identifier: Apache-2.0
// Opening a setting once with the way to it checked: the folder rule, the
// links on the way, and that what is read is the file that was checked.
// The cases that give a file or folder to another user need root (chown);
// they are skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config.h"
#include "file_trust.h"

namespace {

constexpr uid_t STRANGER = 65534;  // nobody

// A private folder under /tmp for one test, removed afterwards.
class TrustedOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmcsp-trust-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A folder of the caller's of the mode below dir_.
  std::string folder(const std::string &name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  // A settings file of mode 0600 holding text.
  static std::string file(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return path;
  }

  static std::string read_all(const TRUSTED_FILE &f) {
    std::string text;
    char buf[256];
    ssize_t n = 0;
    while ((n = read(f.fd(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

  std::string dir_;
};

TEST_F(TrustedOpenTest, EveryFolderOnTheWayMustBeTheCallersOrRootsAndNotWritableByOthers) {
  struct CASE {
    const char *folder;
    mode_t mode;
    uid_t owner;          // uid_t(-1): the caller
    const char *refusal;  // empty: accepted
  };
  const auto me = static_cast<uid_t>(-1);
  const CASE cases[] = {
      {"private", 0700, me, ""},
      {"readable", 0755, me, ""},
      // Sticky, as /tmp is: nobody may rename or remove another's entry.
      {"sticky-world-writable", 01777, me, ""},
      {"sticky-group-writable", 01775, me, ""},
      {"group-writable", 0775, me, "writable by its group (mode 0775)"},
      {"world-writable", 0777, me, "writable by others (mode 0777)"},
      {"others-only-writable", 0757, me, "writable by others (mode 0757)"},
      {"strangers", 0755, STRANGER, "is owned by uid 65534, neither you"},
      {"strangers-sticky", 01777, STRANGER, "is owned by uid 65534, neither you"},
  };
  for (const CASE &c : cases) {
    if (c.owner != me && geteuid() != 0) continue;  // only root can give a folder away
    const std::string where = folder(c.folder, 0700);
    const std::string path = file(where + "/qmcrypt.ini", "[pkcs11]\ntoken_label = t\n");
    ASSERT_EQ(chmod(where.c_str(), c.mode), 0);
    if (c.owner != me) {
      ASSERT_EQ(chown(where.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    // A folder further up counts as much as the file's own.
    const std::string deeper = folder(std::string(c.folder) + "/deeper", 0700);
    const std::string below = file(deeper + "/qmcrypt.ini", "[pkcs11]\ntoken_label = t\n");
    for (const std::string &p : {path, below}) {
      TRUSTED_FILE f;
      std::string why;
      QMCSP_CONFIG config;
      std::string config_why;
      if (c.refusal[0] == '\0') {
        EXPECT_EQ(file_open_trusted(p, FILE_TRUST::SETTING, &f, &why), TRUST_OPEN::OK) << p << ": " << why;
        EXPECT_EQ(f.resolved(), p);
        EXPECT_EQ(read_all(f), "[pkcs11]\ntoken_label = t\n");
        EXPECT_EQ(config_load(p, &config, &config_why), CONFIG_OK) << config_why;
      } else {
        EXPECT_EQ(file_open_trusted(p, FILE_TRUST::SETTING, &f, &why), TRUST_OPEN::REFUSED) << p;
        EXPECT_EQ(f.fd(), -1);
        EXPECT_EQ(why.rfind(p + ": folder " + where + " ", 0), 0u) << why;
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        EXPECT_EQ(config_load(p, &config, &config_why), CONFIG_UNTRUSTED) << p;
        EXPECT_EQ(config_why, why);
      }
    }
    // Give the folder back, so that it can be removed.
    ASSERT_EQ(chown(where.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(where.c_str(), 0700), 0);
  }
}

TEST_F(TrustedOpenTest, LinksAreFollowedByHandWithTheFoldersTheyAreIn) {
  const std::string real = folder("real", 0755);
  const std::string target = file(real + "/module.so", "the checked file");
  const std::string links = folder("links", 0755);
  const std::string open_folder = folder("open", 0777);
  const std::string sticky = folder("sticky", 01777);
  // Links as Debian ships its modules: relative, through "..".
  ASSERT_EQ(symlink("../real/module.so", (links + "/relative.so").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (links + "/absolute.so").c_str()), 0);
  ASSERT_EQ(symlink("relative.so", (links + "/chain.so").c_str()), 0);
  ASSERT_EQ(symlink("../real", (links + "/folder").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (sticky + "/mine.so").c_str()), 0);
  // A link in a folder others may write: they could point it anywhere.
  ASSERT_EQ(symlink(target.c_str(), (open_folder + "/module.so").c_str()), 0);
  ASSERT_EQ(symlink("loop-b", (links + "/loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (links + "/loop-b").c_str()), 0);
  ASSERT_EQ(symlink(open_folder.c_str(), (links + "/to-open").c_str()), 0);
  ASSERT_EQ(symlink("module.so", (open_folder + "/inner.so").c_str()), 0);

  struct CASE {
    std::string path;
    TRUST_OPEN expect;
    const char *says;  // in *why when not accepted
  };
  const CASE cases[] = {
      {links + "/relative.so", TRUST_OPEN::OK, ""},
      {links + "/absolute.so", TRUST_OPEN::OK, ""},
      {links + "/chain.so", TRUST_OPEN::OK, ""},
      {links + "/folder/module.so", TRUST_OPEN::OK, ""},
      {links + "/../real/./module.so", TRUST_OPEN::OK, ""},
      {dir_ + "//real/module.so", TRUST_OPEN::OK, ""},
      {sticky + "/mine.so", TRUST_OPEN::OK, ""},
      {open_folder + "/module.so", TRUST_OPEN::REFUSED, "writable by others (mode 0777)"},
      {links + "/to-open/inner.so", TRUST_OPEN::REFUSED, "writable by others (mode 0777)"},
      {links + "/loop-a", TRUST_OPEN::MISSING, "Too many levels of symbolic links"},
      {links + "/absent.so", TRUST_OPEN::MISSING, "No such file or directory"},
      {real, TRUST_OPEN::REFUSED, "not a regular file"},
      {real + "/", TRUST_OPEN::REFUSED, "names a folder"},
      {target + "/", TRUST_OPEN::REFUSED, "names a folder"},
      {real + "/module.so/x", TRUST_OPEN::REFUSED, "module.so is not a directory"},
      {real + "/..", TRUST_OPEN::REFUSED, "names a folder"},
  };
  for (const CASE &c : cases) {
    TRUSTED_FILE f;
    std::string why;
    EXPECT_EQ(file_open_trusted(c.path, FILE_TRUST::SETTING, &f, &why), c.expect) << c.path << ": " << why;
    if (c.expect == TRUST_OPEN::OK) {
      EXPECT_EQ(f.resolved(), target) << c.path;
      EXPECT_EQ(read_all(f), "the checked file") << c.path;
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << c.path << ": " << why;
    }
  }

  // A relative path starts at the working folder, whose way counts too.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(links);
  TRUSTED_FILE f;
  std::string why;
  EXPECT_EQ(file_open_trusted("relative.so", FILE_TRUST::SETTING, &f, &why), TRUST_OPEN::OK) << why;
  EXPECT_EQ(f.resolved(), target);
  std::filesystem::current_path(open_folder);
  EXPECT_EQ(file_open_trusted("module.so", FILE_TRUST::SETTING, &f, &why), TRUST_OPEN::REFUSED);
  std::filesystem::current_path(cwd);

  // In a sticky folder anyone may make a link; a stranger's is not followed.
  if (geteuid() == 0) {
    ASSERT_EQ(lchown((sticky + "/mine.so").c_str(), STRANGER, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(file_open_trusted(sticky + "/mine.so", FILE_TRUST::SETTING, &f, &why), TRUST_OPEN::REFUSED);
    EXPECT_NE(why.find("symbolic link " + sticky + "/mine.so is owned by uid 65534"), std::string::npos) << why;
  }
}

TEST_F(TrustedOpenTest, WhatIsReadIsTheFileThatWasCheckedWhateverTakesItsPlace) {
  const std::string real = folder("real", 0700);
  const std::string checked = file(real + "/checked.ini", "checked");
  const std::string other = file(real + "/other.ini", "other");
  const std::string link = dir_ + "/qmcrypt.ini";
  ASSERT_EQ(symlink(checked.c_str(), link.c_str()), 0);
  TRUSTED_FILE f;
  std::string why;
  ASSERT_EQ(file_open_trusted(link, FILE_TRUST::SETTING, &f, &why), TRUST_OPEN::OK) << why;
  // The link swapped after the check, and the file itself replaced.
  const std::string swapped = dir_ + "/swapped";
  ASSERT_EQ(symlink(other.c_str(), swapped.c_str()), 0);
  ASSERT_EQ(rename(swapped.c_str(), link.c_str()), 0);
  ASSERT_EQ(rename(other.c_str(), checked.c_str()), 0);
  EXPECT_EQ(read_all(f), "checked");
  // Moved, the object keeps the file open.
  TRUSTED_FILE moved = std::move(f);
  EXPECT_EQ(f.fd(), -1);
  EXPECT_GE(moved.fd(), 0);
}

TEST_F(TrustedOpenTest, TheFileItselfStillFollowsItsRule) {
  const std::string path = file(dir_ + "/pin", "12345678");
  struct CASE {
    mode_t mode;
    FILE_TRUST rule;
    TRUST_OPEN expect;
  };
  const CASE cases[] = {
      {0600, FILE_TRUST::SETTING, TRUST_OPEN::OK},      {0644, FILE_TRUST::SETTING, TRUST_OPEN::OK},
      {0620, FILE_TRUST::SETTING, TRUST_OPEN::REFUSED}, {0602, FILE_TRUST::SETTING, TRUST_OPEN::REFUSED},
      {0600, FILE_TRUST::SECRET, TRUST_OPEN::OK},       {0640, FILE_TRUST::SECRET, TRUST_OPEN::REFUSED},
  };
  for (const CASE &c : cases) {
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    TRUSTED_FILE f;
    std::string why;
    EXPECT_EQ(file_open_trusted(path, c.rule, &f, &why), c.expect) << std::oct << c.mode << ": " << why;
    if (c.expect == TRUST_OPEN::REFUSED) {
      EXPECT_EQ(why.rfind(path + ": mode 0", 0), 0u) << why;
    }
  }
}

}  // namespace
