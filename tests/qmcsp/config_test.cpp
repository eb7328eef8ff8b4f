// SPDX-License-Identifier: Apache-2.0
// The stand-in's settings: reading them, their defaults, and where the file
// is looked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.h"

namespace {

TEST(ConfigPath, WindowsPathsStandForQmcspConfOrTheDefault) {
  struct CASE {
    const char *given;
    const char *env;
    const char *expect;
  };
  const CASE cases[] = {
      // The path the library passes, and other Windows forms.
      {"C:\\WINNT\\system32\\qmcrypt.ini", "/srv/q.ini", "/srv/q.ini"},
      {"C:\\WINNT\\system32\\qmcrypt.ini", nullptr, "/etc/qmcsp/qmcrypt.ini"},
      {"C:\\WINNT\\system32\\qmcrypt.ini", "", "/etc/qmcsp/qmcrypt.ini"},  // set but empty
      {"d:/conf/qmcrypt.ini", "/srv/q.ini", "/srv/q.ini"},                 // drive letter alone
      {"conf\\qmcrypt.ini", "/srv/q.ini", "/srv/q.ini"},                   // backslash alone
      // POSIX paths are read as given, whatever QMCSP_CONF says.
      {"/etc/other.ini", "/srv/q.ini", "/etc/other.ini"},
      {"relative/q.ini", "/srv/q.ini", "relative/q.ini"},
      {"1:x", "/srv/q.ini", "1:x"},  // not a drive letter
      {"/a:b", "/srv/q.ini", "/a:b"},
  };
  for (const CASE &c : cases) {
    EXPECT_EQ(config_resolve_path(c.given, c.env), c.expect) << c.given;
  }
}

TEST(ConfigParse, ReadsSettingsAndDefaults) {
  QMCSP_CONFIG c;
  ASSERT_EQ(config_parse("[pkcs11]\ntoken_label = tok\n", &c, nullptr), CONFIG_OK);
  EXPECT_EQ(c.module, "/usr/lib/softhsm/libsofthsm2.so");
  EXPECT_EQ(c.token_label, "tok");
  EXPECT_EQ(c.master_key_label, "qmcsp-master-key");

  ASSERT_EQ(config_parse("[other]\nmodule = x\n[pkcs11]\nmodule = /opt/hsm/p11.so\ntoken_label = A token\n"
                         "master_key_label = mk 1\n",
                         &c, nullptr),
            CONFIG_OK);
  EXPECT_EQ(c.module, "/opt/hsm/p11.so");
  EXPECT_EQ(c.token_label, "A token");
  EXPECT_EQ(c.master_key_label, "mk 1");

  // What config_format writes reads back the same.
  QMCSP_CONFIG back;
  ASSERT_EQ(config_parse(config_format(c), &back, nullptr), CONFIG_OK);
  EXPECT_EQ(back.module, c.module);
  EXPECT_EQ(back.token_label, c.token_label);
  EXPECT_EQ(back.master_key_label, c.master_key_label);
}

TEST(ConfigParse, TakesATokenUriOrALabelAndModulesByName) {
  QMCSP_CONFIG c;
  ASSERT_EQ(config_parse("[pkcs11]\ntoken_uri = pkcs11:token=my%20tok;serial=0a1b\nmodule = p11-kit-proxy\n", &c,
                         nullptr),
            CONFIG_OK);
  EXPECT_EQ(c.token_uri, "pkcs11:token=my%20tok;serial=0a1b");
  EXPECT_EQ(c.token_label, "");
  EXPECT_EQ(c.module, "p11-kit-proxy");
  QMCSP_CONFIG back;
  ASSERT_EQ(config_parse(config_format(c), &back, nullptr), CONFIG_OK);
  EXPECT_EQ(back.token_uri, c.token_uri);
  EXPECT_EQ(back.token_label, "");

  // Every part a token URI may name, slot and library included.
  ASSERT_EQ(config_parse("[pkcs11]\nmodule = softhsm2\ntoken_uri = pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20"
                         "project;serial=1;token=t;slot-id=3;slot-description=x;library-manufacturer=y\n",
                         &c, nullptr),
            CONFIG_OK);
  EXPECT_EQ(c.module, "softhsm2");
}

TEST(ConfigParse, NssDbRoundTripsAndBuildsTheModulesInitialisationString) {
  QMCSP_CONFIG c;
  ASSERT_EQ(config_parse("[pkcs11]\nmodule = /usr/lib/x/libsoftokn3.so\ntoken_label = NSS Certificate DB\n"
                         "nss_db = /srv/qmcsp dev/nssdb\n",
                         &c, nullptr),
            CONFIG_OK);
  EXPECT_EQ(c.nss_db, "/srv/qmcsp dev/nssdb");
  EXPECT_EQ(config_module_init_args(c),
            "configdir='sql:/srv/qmcsp dev/nssdb' certPrefix='' keyPrefix='' secmod='secmod.db' flags=''");
  QMCSP_CONFIG back;
  ASSERT_EQ(config_parse(config_format(c), &back, nullptr), CONFIG_OK);
  EXPECT_EQ(back.nss_db, c.nss_db);
  EXPECT_EQ(back.token_label, c.token_label);

  // Without nss_db the module gets no string, and the INI names none.
  ASSERT_EQ(config_parse("[pkcs11]\ntoken_label = t\n", &c, nullptr), CONFIG_OK);
  EXPECT_EQ(c.nss_db, "");
  EXPECT_EQ(config_module_init_args(c), "");
  EXPECT_EQ(config_format(c).find("nss_db"), std::string::npos);
}

TEST(ConfigParse, RefusesNssDbsThatCouldChangeTheParameterString) {
  // Each would end the quoted value early, escape within it, or not be a
  // fixed absolute folder.
  const char *bad[] = {
      "relative/nssdb",
      "nssdb",
      "/srv/it's",                // ends the quoted value
      "/srv/x' flags='readOnly",  // and adds a parameter
      "/srv/\"quoted\"",
      "/srv/back\\slash",  // the parser's escape
      "/srv/tab\there",    // control character
      "/srv/\xc3\xa9",     // not ASCII
  };
  for (const char *folder : bad) {
    EXPECT_FALSE(config_nss_db_ok(folder)) << folder;
    QMCSP_CONFIG c;
    std::string why;
    EXPECT_EQ(config_parse(std::string("[pkcs11]\ntoken_label = t\nnss_db = ") + folder + "\n", &c, &why),
              CONFIG_MALFORMED)
        << folder;
    EXPECT_NE(why.find("nss_db"), std::string::npos) << why;
  }
  EXPECT_TRUE(config_nss_db_ok("/var/lib/qmcsp/nss-db_1.d"));
}

TEST(ConfigParse, RefusesBadSettings) {
  const char *bad[] = {
      "",                                                             // no section at all
      "[other]\ntoken_label = t\n",                                   // no [pkcs11]
      "[pkcs11]\nmodule = /m.so\n",                                   // no token_label
      "[pkcs11]\ntoken_label =\n",                                    // empty label
      "[pkcs11]\ntoken_label = 123456789012345678901234567890123\n",  // 33 bytes: over CK_TOKEN_INFO's 32
      "[pkcs11]\ntoken_label = t\nmodule = libsofthsm2.so\n",         // relative module: loader search path
      "[pkcs11]\ntoken_label = t\nmodule = ./lib.so\n",
      "[pkcs11]\ntoken_label = t\nmodule =\n",
      "[pkcs11]\ntoken_label = t\nmaster_key_label =\n",
      "[pkcs11]\ntoken_label = t\x01\n",                            // control character
      "[pkcs11]\ntoken_label = t\nslot = 0\n",                      // unknown key: a misspelt setting
      "[pkcs11]\ntoken_label = t\ntoken_label = u\n",               // repeated key
      "[pkcs11]\ntoken_label t\n",                                  // not key = value
      "[pkcs11]\ntoken_label = t\ntoken_uri = pkcs11:token=t\n",    // both: which one?
      "[pkcs11]\ntoken_uri = token=t\n",                            // not a pkcs11: URI
      "[pkcs11]\ntoken_uri = pkcs11:token=t;object=mk\n",           // names an object, not a token
      "[pkcs11]\ntoken_uri = pkcs11:token=t;frob=1\n",              // a part p11-kit does not know
      "[pkcs11]\ntoken_uri = pkcs11:token=t?pin-value=12345678\n",  // a PIN in the file
      "[pkcs11]\ntoken_uri = pkcs11:token=t?pin-source=/tmp/pin\n",
      "[pkcs11]\ntoken_uri = pkcs11:token=%zz\n",  // bad percent-encoding
      "[pkcs11]\ntoken_uri =\n",
      "[pkcs11]\ntoken_label = t\nmodule = lib/softhsm2.so\n",  // relative path, not a name
      "[pkcs11]\ntoken_label = t\nnss_db =\n",                  // empty folder
  };
  for (const char *text : bad) {
    QMCSP_CONFIG c;
    c.token_label = "untouched";
    std::string why;
    EXPECT_EQ(config_parse(text, &c, &why), CONFIG_MALFORMED) << text;
    EXPECT_FALSE(why.empty()) << text;
    EXPECT_EQ(c.token_label, "untouched") << text;
  }
}

TEST(ConfigLoad, MissingAndOversizedFilesAreUnreadable) {
  QMCSP_CONFIG c;
  std::string why;
  EXPECT_EQ(config_load("/nonexistent/qmcrypt.ini", &c, &why), CONFIG_UNREADABLE);
  EXPECT_NE(why.find("/nonexistent/qmcrypt.ini"), std::string::npos);

  char path[] = "/tmp/qmcsp-config-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::FILE *f = fdopen(fd, "wb");
  ASSERT_NE(f, nullptr);
  std::string text = "[pkcs11]\ntoken_label = t\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  EXPECT_EQ(config_load(path, &c, &why), CONFIG_OK);
  EXPECT_EQ(c.token_label, "t");
  // Group or others may write it: someone else could name the module.
  for (mode_t mode : {0620, 0602, 0666}) {
    ASSERT_EQ(chmod(path, mode), 0);
    EXPECT_EQ(config_load(path, &c, &why), CONFIG_UNTRUSTED) << mode;
    EXPECT_NE(why.find(std::string(path) + ": mode 0"), std::string::npos) << why;
  }
  ASSERT_EQ(chmod(path, 0644), 0);  // readable by all is fine: it holds no secret
  EXPECT_EQ(config_load(path, &c, &why), CONFIG_OK);
  // A comment that takes the file past 64 KiB.
  std::string pad = ";" + std::string(QMCSP_MAX_CONFIG_BYTES, 'x') + "\n";
  std::fwrite(pad.data(), 1, pad.size(), f);
  std::fclose(f);
  EXPECT_EQ(config_load(path, &c, &why), CONFIG_UNREADABLE);
  std::remove(path);
}

TEST(ConfigLoad, AFifoInTheFilesPlaceIsRefusedWithoutWaitingForAWriter) {
  char dir[] = "/tmp/qmcsp-config-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/qmcrypt.ini";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Nothing ever writes to the FIFO: a blocking open would never return,
  // and the alarm ends the test instead of letting it hang.
  alarm(30);
  QMCSP_CONFIG c;
  std::string why;
  EXPECT_EQ(config_load(path, &c, &why), CONFIG_UNTRUSTED);
  alarm(0);
  EXPECT_EQ(why, path + ": not a regular file");
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
