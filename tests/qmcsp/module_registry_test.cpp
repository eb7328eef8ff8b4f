// SPDX-License-Identifier: Apache-2.0
// Finding the file of a module registered with p11-kit from its .module
// files alone, in folders of the test's own that stand for the user's, the
// system's and the package's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "module_registry.h"

namespace {

// Checks module_registry_find against real files in a fresh temporary folder. SetUp creates the
// folder and points the MODULE_REGISTRY record at its parts; each test then writes .module files
// and, where needed, pkcs11.conf, and looks names up through find, which turns the result into one
// string: the path found, or "refused: " and the reason. Later lookups in a test see the files
// written earlier, so the order of the steps matters. The tests compare the resulting paths as
// text and load no module.
class ModuleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmcsp-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char *sub : {"user", "system", "package", "lib"}) {
      // Mode 0700 keeps the folders acceptable: the lookup refuses one that others may write, as
      // the 0777 step of the second test shows.
      ASSERT_EQ(mkdir((dir_ + "/" + sub).c_str(), 0700), 0);
    }
    registry_.system_config = dir_ + "/pkcs11.conf";
    registry_.user_modules = dir_ + "/user";
    registry_.system_modules = {dir_ + "/system", dir_ + "/package"};
    registry_.module_path = dir_ + "/lib";
    registry_.program = "qmcsp-host";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string write(const std::string &name, const std::string &text, mode_t mode = 0644) {
    const std::string path = dir_ + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // fopen creates the file with 0666 less the umask, so under umask 022 it would be 0644. The
    // chmod gives the exact mode that the 0666 and 0664 cases depend on.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  // The file found for name, or "refused: " and the reason.
  std::string find(const MODULE_REGISTRY &r, const std::string &name) {
    std::string file;
    std::string why;
    if (module_registry_find(r, name, &file, &why)) return file;
    return "refused: " + why;
  }

  std::string dir_;
  MODULE_REGISTRY registry_;
};

TEST_F(ModuleRegistryTest, TheUserFolderComesFirstThenTheSystemsThenThePackages) {
  write("package/both.module", "module: /opt/package/both.so\n");
  write("system/both.module", "# the system's\nmodule: /opt/system/both.so\n");
  write("package/pkg.module", "module:/opt/package/pkg.so\n");
  // This relative path stays hidden while user/sys.module wins. Once the user folder is out of
  // play it resolves against module_path, to dir_/lib/relative.so, with the spaces around key and
  // value dropped.
  write("system/sys.module", "  module :  relative.so  \n");
  write("user/sys.module", "module: /opt/user/sys.so\n");
  write("user/mine.module", "x-other: 1\nmodule: /opt/user/mine.so\npriority: 3\n");

  EXPECT_EQ(find(registry_, "both"), "/opt/system/both.so");
  EXPECT_EQ(find(registry_, "pkg"), "/opt/package/pkg.so");
  EXPECT_EQ(find(registry_, "sys"), "/opt/user/sys.so");
  EXPECT_EQ(find(registry_, "mine"), "/opt/user/mine.so");

  // Without a user folder (no HOME, or a set-user-ID host), and with the
  // system forbidding or requiring the user's configuration.
  MODULE_REGISTRY no_user = registry_;
  no_user.user_modules.clear();
  EXPECT_EQ(find(no_user, "sys"), dir_ + "/lib/relative.so");
  // rfind with start 0 can match only at the beginning, so a result of 0 means the message starts
  // with this text; what follows it is left open.
  EXPECT_EQ(find(no_user, "mine").rfind("refused: no module named 'mine' is registered with p11-kit", 0), 0u);
  write("pkcs11.conf", "# global\nuser-config: none\n");
  EXPECT_EQ(find(registry_, "sys"), dir_ + "/lib/relative.so");
  write("pkcs11.conf", "user-config: only\n");
  EXPECT_EQ(find(registry_, "sys"), "/opt/user/sys.so");
  EXPECT_EQ(find(registry_, "both").rfind("refused: no module named 'both'", 0), 0u);
  write("pkcs11.conf", "user-config: merge\n");
  EXPECT_EQ(find(registry_, "both"), "/opt/system/both.so");
}

TEST_F(ModuleRegistryTest, ModuleFilesThatCannotBeTrustedOrNameNoModuleAreRefused) {
  struct CASE {
    const char *what;
    const char *name;
    const char *text;
    mode_t mode;
    const char *says;
  };
  const CASE cases[] = {
      {"others may write it", "evil", "module: /opt/evil.so\n", 0666,
       "evil.module: mode 0666 lets its group or others"},
      {"its group may write it", "group", "module: /opt/g.so\n", 0664, "group.module: mode 0664"},
      {"disabled by an empty value", "blank", "module:\n", 0644, "names no module file"},
      {"no module line", "none", "priority: 1\n", 0644, "names no module file"},
      {"run remotely", "far", "remote: |ssh host p11-kit remote /x.so\n", 0644, "is run remotely"},
      {"enabled in other programs only", "only", "module: /opt/o.so\nenable-in: seahorse, ssh\n", 0644,
       "is enabled only in seahorse, ssh"},
      {"disabled in this program", "off", "module: /opt/d.so\ndisable-in: firefox,qmcsp-host\n", 0644,
       "is disabled in qmcsp-host"},
      {"a name that is no file name", "../etc", "", 0644, "is not a module name"},
  };
  for (const CASE &c : cases) {
    // An empty text marks a case without a file. Written out, "../etc" would land outside user, as
    // dir_/etc.module.
    if (c.text[0] != '\0') write(std::string("user/") + c.name + ".module", c.text, c.mode);
    const std::string got = find(registry_, c.name);
    EXPECT_EQ(got.rfind("refused: ", 0), 0u) << c.what << ": " << got;
    EXPECT_NE(got.find(c.says), std::string::npos) << c.what << ": " << got;
  }
  // A user's file that is refused is not passed over for the system's.
  write("system/evil.module", "module: /opt/system-evil.so\n");
  EXPECT_NE(find(registry_, "evil").find("mode 0666"), std::string::npos);
  // Listed programs it may run in.
  write("user/here.module", "module: /opt/h.so\nenable-in: ssh qmcsp-host\n");
  // One name in the list has to equal registry_.program. The lists in this test are parted by a
  // comma, by a space or by both.
  EXPECT_EQ(find(registry_, "here"), "/opt/h.so");
  write("user/there.module", "module: /opt/t.so\ndisable-in: p11-kit-proxy\n");
  EXPECT_EQ(find(registry_, "there"), "/opt/t.so");
  // The folder rule holds for the .module files' folders too, and for the
  // system's configuration.
  ASSERT_EQ(chmod((dir_ + "/user").c_str(), 0777), 0);
  EXPECT_NE(find(registry_, "here").find("folder " + dir_ + "/user is writable by others (mode 0777)"),
            std::string::npos);
  // Back to 0700, or the folder's mode could be the reason for the next refusal instead of that of
  // pkcs11.conf.
  ASSERT_EQ(chmod((dir_ + "/user").c_str(), 0700), 0);
  // A missing pkcs11.conf is fine, as the lookups above ran without one, but one that others may
  // write ends the lookup with a refusal.
  write("pkcs11.conf", "user-config: none\n", 0666);
  EXPECT_NE(find(registry_, "here").find("not reading p11-kit's configuration " + dir_ + "/pkcs11.conf: mode 0666"),
            std::string::npos);
}

}  // namespace
