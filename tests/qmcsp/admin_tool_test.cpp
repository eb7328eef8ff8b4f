// SPDX-License-Identifier: Apache-2.0
// qmcsp-admin as a user runs it: exit codes, messages and the files that
// init, create-master-key, backup and restore leave, on both kinds of
// device (NSS softoken, the default, and SoftHSM2).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

// Runs the command-line tool as a child process and judges it by exit code, printed text and the
// files it leaves. The helpers compose shell command lines, run them and collect the output; the
// AdminTool fixture gives a test its own temporary folder with two PIN files, and init_args builds
// the init command from them. Tests that need a device make it with init first, then hand its
// configuration paths to later commands as an environment prefix, since separate runs share
// nothing but files. Refusals are listed in tables and checked by exit code and a fragment of the
// message.
struct TOOL_RUN {
  int code;
  std::string out;  // stdout and stderr
};

// Runs a shell command line; gives its exit code and standard output.
TOOL_RUN shell(const std::string &cmd) {
  // The code stays -1 when popen fails, and becomes -1 again below when a signal ended the child.
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
  TOOL_RUN r{-1, ""};
  std::FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The pipe is read to its end first: closing it early could end a child that is still writing
  // with SIGPIPE. What pclose returns is a wait status, from which the exit code must still be
  // extracted.
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The installed tool when the install stage names it, else the built one.
std::string tool() {
  // An empty variable counts as unset; taken as a path, it would leave the command line without a
  // program name.
  const char *installed = std::getenv("QMCSP_E2E_ADMIN");
  return installed != nullptr && installed[0] != '\0' ? installed : QMCSP_ADMIN;
}

// Runs the tool with its standard output and error together, or (errors)
// standard error alone.
TOOL_RUN admin(const std::string &args, const std::string &env = "", bool errors = false) {
  // The order of the redirections matters: 2>&1 >/dev/null points standard error at the pipe first
  // and then discards standard output, while the reverse order would discard both. The env text is
  // put in front as it stands, so it may be assignments, an env command or a cd ending in &&.
  // Standard input is at its end from the start, so a read from it cannot wait.
  return shell(env + " " + tool() + " " + args + (errors ? " 2>&1 >/dev/null" : " 2>&1") + " </dev/null");
}

// A file that cannot be opened gives empty text, just as an empty file does.
std::string read_file(const std::string &path) {
  std::string text;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[512];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The text quoted for sh, to build the test's own command lines.
std::string quoted(const std::string &text) {
  // Between single quotes sh takes every character literally except the quote itself. Each quote
  // therefore closes the string, adds an escaped quote and opens the string again: it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The tool's standard output and standard error apart.
struct TOOL_STREAMS {
  int code;
  std::string out, err;
};
// The pipe carries standard output only, so standard error goes through a file in scratch. Each
// call overwrites that file, hence it is read before returning. The scratch path must be absolute,
// because env may change the folder before the redirection is opened.
TOOL_STREAMS admin_streams(const std::string &scratch, const std::string &args, const std::string &env = "") {
  const std::string err = scratch + "/stderr.txt";
  TOOL_RUN r = shell(env + " " + tool() + " " + args + " 2>" + quoted(err) + " </dev/null");
  return TOOL_STREAMS{r.code, r.out, read_file(err)};
}

// What eval of text does in sh started with an empty environment: the
// variables it leaves set (beside those sh sets itself), or *error when
// eval failed or said anything on standard error.
std::map<std::string, std::string> eval_in_sh(const std::string &scratch, const std::string &text, std::string *error) {
  const std::string script = scratch + "/eval.txt";
  const std::string err = scratch + "/eval-stderr.txt";
  std::FILE *f = std::fopen(script.c_str(), "wb");
  if (f != nullptr) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  // The text reaches sh through a file named by $0, so it needs no second layer of quoting.
  // Because of the &&, env lists nothing when eval fails. It lists exported variables only, each
  // ended by a NUL byte, so that a value holding a line end stays in one piece.
  TOOL_RUN r = shell("env -i PATH=/usr/bin:/bin sh -c 'eval \"$(cat \"$0\")\" && env -0' " + quoted(script) + " 2>" +
                     quoted(err));
  error->clear();
  const std::string said = read_file(err);
  // Output on standard error counts as a failure even with exit code 0: eval gives the status of
  // its last command, so an earlier command that failed may show only by its message.
  if (r.code != 0 || !said.empty()) *error = "exit " + std::to_string(r.code) + ": " + said;
  std::map<std::string, std::string> vars;
  std::size_t at = 0;
  // For A=1, NUL, B=x=y, NUL the first entry ends at index 3 and the next starts at 4. Splitting
  // at the first equals sign gives B the value x=y. A last entry without its NUL runs to the end
  // of the output.
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\0', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string entry = r.out.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name == "PATH" || name == "PWD" || name == "OLDPWD" || name == "SHLVL" || name == "_") continue;
    vars[name] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
  }
  return vars;
}

class AdminTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qmcsp-admin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The tools run here inherit it (it matters only to a sanitizer build).
    setenv("LSAN_OPTIONS", "suppressions=" QMCSP_LSAN_SUPPRESSIONS, 0);
    so_ = file("so", "so-pin-0815\n");
    // The user PIN has the eight characters that init demands; the line end in the file is not
    // part of it. Its dollar sign would be expanded by sh, so command lines that spell the PIN out
    // put it in single quotes.
    pin_ = file("pin", "Ab3$efgh\n");
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup cannot throw out of
    // TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A file of mode 0600 (a PIN file must be private to its owner).
  std::string file(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    // The mode is set explicitly because the one fopen gives depends on the umask. For a new name
    // this also reports a failed creation, which the code above passes over. An existing name is
    // overwritten, which lets a test change the content of a PIN file.
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return path;
  }
  // init of a device in dir_/sub: SoftHSM2 (its token labelled t1), or NSS.
  std::string init_args(const std::string &sub, const std::string &backend = "softhsm2") const {
    // Only SoftHSM2 gets a token label, since init refuses that option for the other backend. The
    // PIN paths are read at the time of the call, so a test that assigns pin_ beforehand changes
    // the command.
    return "init " + dir_ + "/" + sub + " --backend " + backend + " --pin-file " + pin_ +
           (backend == "softhsm2" ? " --so-pin-file " + so_ + " --token-label t1" : std::string());
  }
  // The two PIN members hold the paths of the files, not the PINs.
  std::string dir_, so_, pin_;
};

// A help request wins over what the command otherwise requires: init /tmp/x -h exits with 0
// although no PIN file is named. Both output streams are captured together, so the test does not
// settle which one carries the help.
TEST_F(AdminTool, HelpForEveryCommand) {
  struct CASE {
    std::string args;
    const char *says;
  };
  const CASE cases[] = {
      {"--help", "usage: qmcsp-admin COMMAND"},
      {"--help", "   2  usage: unknown command or option"},
      {"--version", "qmcsp-admin 1."},
      {"init --help", "usage: qmcsp-admin init DIR"},
      {"init /tmp/x -h", "usage: qmcsp-admin init DIR"},
      {"create-master-key --help", "usage: qmcsp-admin create-master-key"},
      {"status --help", "usage: qmcsp-admin status"},
      {"env --help", "usage: qmcsp-admin env DIR"},
      {"backup --help", "usage: qmcsp-admin backup DIR [--ini FILE]"},
      {"restore --help", "usage: qmcsp-admin restore DIR [--ini FILE] [--force]"},
      {"init --help", "nss accepts it and does not need it"},
  };
  for (const CASE &c : cases) {
    TOOL_RUN r = admin(c.args);
    EXPECT_EQ(r.code, 0) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

// Exit code 2 is for a command line that is refused as such. The other tests expect 1 when the
// command was understood but its work failed.
TEST_F(AdminTool, CommandLineErrorsAreOneLineAndExitWithUsage) {
  struct CASE {
    std::string args;
    const char *says;
  };
  const CASE cases[] = {
      {"", "qmcsp-admin: usage: no command given (see 'qmcsp-admin --help')"},
      {"frobnicate", "unknown command 'frobnicate'"},
      {"init", "qmcsp-admin init: usage: init needs a folder"},
      {"init /tmp/x --pin 12345678", "PINs are read from files or the terminal only"},
      {"init /tmp/x --pin-file", "option --pin-file needs a value (F) (see 'qmcsp-admin init --help')"},
      {"init /tmp/x --token-uri pkcs11:token=a", "unknown option --token-uri"},
      {"create-master-key", "needs --token-label or --token-uri"},
      {"status --ini a.ini --token-label t", "not both"},
      {"status --so-pin-file f", "unknown option --so-pin-file"},
      {"env", "env needs the device's folder"},
      {"env /a /b", "unexpected argument '/b'"},
      {"init /tmp/x --backend sqlite", "option --backend takes nss|softhsm2, not 'sqlite'"},
      {"init /tmp/x --token-label t", "--token-label is for --backend softhsm2"},
      {"backup", "backup needs a new folder"},
      {"restore", "restore needs the backup's folder"},
      {"backup /tmp/x --force", "unknown option --force"},
      {"backup /tmp/x --pin-file f", "unknown option --pin-file"},
  };
  for (const CASE &c : cases) {
    // Standard output is discarded here, so a message printed there would not be found, and the
    // line count covers all that went to standard error.
    TOOL_RUN r = admin(c.args, "", true);
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << "\n" << r.out;
  }
}

TEST_F(AdminTool, InitMakesADeviceThatStatusFinds) {
  TOOL_RUN r = admin(init_args("dev"));
  ASSERT_EQ(r.code, 0) << r.out;
  // canonical throws when the folder is missing, hence the assertion on init before it. It gives
  // an absolute path with symbolic links resolved, the form in which the tool's output is compared
  // below.
  const std::string dev = std::filesystem::canonical(dir_ + "/dev").string();
  EXPECT_NE(r.out.find("export SOFTHSM2_CONF='" + dev + "/softhsm2.conf'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("export QMCSP_CONF='" + dev + "/qmcrypt.ini'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ORMVALE_PIN_FILE"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Ab3$efgh"), std::string::npos) << "the PIN is never printed";
  struct stat st;
  ASSERT_EQ(stat((dev + "/qmcrypt.ini").c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The status calls without --ini or a token option depend on this prefix to find the device: one
  // variable leads to the token store, the other to the INI file.
  const std::string env = "SOFTHSM2_CONF=" + dev + "/softhsm2.conf QMCSP_CONF=" + dev + "/qmcrypt.ini";
  r = admin("status --pin-file " + pin_, env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("master key: 'qmcsp-master-key' present (AES-128, sensitive: yes, extractable: no)"),
            std::string::npos)
      << r.out;
  // Without a PIN file status still succeeds, but it must say that something was left unchecked.
  r = admin("status", env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("not checked"), std::string::npos) << r.out;
  r = admin("status --pin-file " + so_, env);  // the wrong PIN
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("refused the user PIN"), std::string::npos) << r.out;
  r = admin("status --module /usr/lib/softhsm/libsofthsm2.so --token-label nope", env);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("no token labelled 'nope'"), std::string::npos) << r.out;
  r = admin("status --ini " + dir_ + "/absent.ini", env);
  EXPECT_EQ(r.code, 1) << r.out;

  // A second master key under another label, then the same label again.
  const std::string mk = "create-master-key --token-label t1 --pin-file " + pin_ + " --label second --ini ";
  r = admin(mk + dir_ + "/second.ini", env);
  EXPECT_EQ(r.code, 0) << r.out;
  // The exit code of create-master-key does not show that the INI file it wrote leads to a usable
  // key. Running status on that file, with a login, does.
  r = admin("status --ini " + dir_ + "/second.ini --pin-file " + pin_, env);
  EXPECT_EQ(r.code, 0) << r.out;
  // The same label again: the INI file for the key that is there.
  r = admin(mk + dir_ + "/third.ini", env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("master key 'second' already on token 't1': used it, generated none"), std::string::npos)
      << r.out;
  r = admin("status --ini " + dir_ + "/third.ini --pin-file " + pin_, env);
  EXPECT_EQ(r.code, 0) << r.out;

  // init does not reuse a folder that holds a device; env prints its
  // settings again, for a new shell.
  r = admin(init_args("dev"), "", true);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("already holds a device"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  r = admin("env " + dir_ + "/dev");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("export SOFTHSM2_CONF='" + dev + "/softhsm2.conf'\nexport QMCSP_CONF='" + dev + "/qmcrypt.ini'"),
            std::string::npos)
      << r.out;
  // The folder given here contains the device's folder but is not one itself, so this shows that
  // env does not search below its argument.
  r = admin("env " + dir_, "", true);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("holds no device made by qmcsp-admin init"), std::string::npos) << r.out;

  // A shell without SOFTHSM2_CONF: status says so.
  r = admin("status --ini " + dev + "/qmcrypt.ini", "env -u SOFTHSM2_CONF");
  // The INI file is named and exists, so the missing variable is the one thing that can stop this
  // run. The env -u prefix removes a value the test process may have inherited.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("SOFTHSM2_CONF is not set"), std::string::npos) << r.out;
}

TEST_F(AdminTool, TokenUriTellsTwoTokensOfOneLabelApart) {
  TOOL_RUN r = admin(init_args("dev"));
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string dev = std::filesystem::canonical(dir_ + "/dev").string();
  const std::string env = "SOFTHSM2_CONF=" + dev + "/softhsm2.conf";
  // init names the token by a URI with its serial.
  std::FILE *f = std::fopen((dev + "/qmcrypt.ini").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char text[1024] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const std::string ini(text, n);
  EXPECT_NE(ini.find("token_uri = pkcs11:serial="), std::string::npos) << ini;
  EXPECT_NE(ini.find(";token=t1\n"), std::string::npos) << ini;

  // A second token with the same label beside it.
  ASSERT_EQ(std::system((env + " softhsm2-util --init-token --free --label t1 --so-pin so-pin-0815 --pin 'Ab3$efgh'"
                               " >/dev/null")
                            .c_str()),
            0);
  // The URI in the INI file carries the serial, so the twin token does not make it ambiguous. The
  // label alone, or a URI with the token name alone, now fits both tokens and must be refused
  // rather than settled by taking the first match.
  r = admin("status --ini " + dev + "/qmcrypt.ini --pin-file " + pin_, env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("token URI: pkcs11:serial="), std::string::npos) << r.out;
  struct CASE {
    std::string args;
    const char *says;
  };
  const CASE cases[] = {
      {"--token-label t1", "more than one token labelled 't1'"},
      {"--token-uri 'pkcs11:token=t1'", "more than one token matches token_uri 'pkcs11:token=t1'"},
      {"--token-uri 'pkcs11:token=t1;serial=0'", "no token matches token_uri 'pkcs11:token=t1;serial=0'"},
  };
  for (const CASE &c : cases) {
    // The choice of the token fails before a login is due, so no PIN file is passed.
    r = admin("status " + c.args, env);
    EXPECT_EQ(r.code, 1) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST_F(AdminTool, PinFilesMustBePrivateRegularFilesOfTheCaller) {
  struct CASE {
    const char *what;
    // A function instead of a path, so that the file is made when its row is reached. The lambdas
    // refer to good and to the fixture, both of which outlive the table.
    std::function<std::string()> make;  // the PIN file's path
    const char *says;
  };
  // The target of the symbolic link below is an acceptable PIN file in itself, so the link is the
  // only reason left to refuse that row.
  const std::string good = file("user.pin", "Ab3$efgh\n");
  const CASE cases[] = {
      {"group may read",
       [&] {
         auto p = file("g.pin", "Ab3$efgh\n");
         EXPECT_EQ(chmod(p.c_str(), 0640), 0);
         return p;
       },
       "mode 0640 lets its group or others read or write it"},
      {"others may write",
       [&] {
         auto p = file("w.pin", "Ab3$efgh\n");
         EXPECT_EQ(chmod(p.c_str(), 0602), 0);
         return p;
       },
       "mode 0602"},
      {"group may write",
       [&] {
         auto p = file("gw.pin", "Ab3$efgh\n");
         EXPECT_EQ(chmod(p.c_str(), 0620), 0);
         return p;
       },
       "mode 0620"},
      {"a symbolic link",
       [&] {
         auto p = dir_ + "/link.pin";
         EXPECT_EQ(symlink(good.c_str(), p.c_str()), 0);
         return p;
       },
       "a symbolic link"},
      {"a folder",
       [&] {
         auto p = dir_ + "/dir.pin";
         EXPECT_EQ(mkdir(p.c_str(), 0700), 0);
         return p;
       },
       "not a regular file"},
      {"a FIFO",
       [&] {
         auto p = dir_ + "/fifo.pin";
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       "not a regular file"},
  };
  for (const CASE &c : cases) {
    // Every row names the same device folder. That works because each refusal must come before the
    // folder is made or must remove it again, as the last check of the loop demands; a folder left
    // by one row would change the result of the next.
    TOOL_RUN r = admin("init " + dir_ + "/dev --so-pin-file " + so_ + " --pin-file " + c.make());
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/dev")) << c.what;
  }
  // Giving a file to another user needs root. Root can also read such a file whatever its mode, so
  // the refusal cannot come from a failed open and has to come from comparing the owner.
  if (geteuid() == 0) {
    // Someone else's file, even a private one.
    const std::string theirs = file("theirs.pin", "Ab3$efgh\n");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    TOOL_RUN r = admin("init " + dir_ + "/dev --so-pin-file " + so_ + " --pin-file " + theirs);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("owned by uid 65534, not by you (uid 0)"), std::string::npos) << r.out;
  }
}

TEST_F(AdminTool, InitRefusesPinsTheLibraryCannotSendAndCleansUp) {
  struct CASE {
    const char *pin;
    const char *says;
  };
  const CASE cases[] = {
      {"short77\n", "exactly 8 printable ASCII"},
      {"ninechars\n", "exactly 8 printable ASCII"},
      {"\n", "is empty"},
  };
  for (const CASE &c : cases) {
    // The same path is rewritten for each row. short77 has seven characters and ninechars nine,
    // one on either side of the required eight; a lone line end leaves no PIN at all.
    pin_ = file("pin", c.pin);
    TOOL_RUN r = admin(init_args("bad"));
    EXPECT_EQ(r.code, 1) << c.pin << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad")) << "nothing left behind";
  }
  // No backend is named, so this is nss, which does not need the SO PIN; a file named for it must
  // still exist. The user PIN file is still the empty one of the last row, so the message expected
  // here also shows that the SO PIN file is read first.
  TOOL_RUN r = admin("init " + dir_ + "/bad --so-pin-file " + dir_ + "/absent --pin-file " + pin_);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("cannot open PIN file"), std::string::npos) << r.out;
  // A module that is not there: the folder made for it is removed again.
  pin_ = file("pin", "Ab3$efgh\n");
  // Both backends use the same folder name, so the first failure has to clean up before the second
  // begins.
  for (const char *backend : {"softhsm2", "nss"}) {
    r = admin(init_args("bad", backend) + " --module /nonexistent/softhsm.so");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("cannot load /nonexistent/softhsm.so"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad")) << backend;
  }
}

// Bytes come back unchanged, NUL bytes included, because append is given a length; whole database
// files are compared this way. A file that cannot be opened gives an empty string.
std::string read_text(const std::string &path) {
  std::string out;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The mask keeps the set-id and sticky bits, so a match with 0700 rules those out too. A path that
// cannot be examined gives 0, which equals none of the modes expected here. A symbolic link is
// followed to its target.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(AdminTool, InitMakesAnNssDeviceByDefault) {
  // No SO PIN: a fresh database takes its first password without one.
  TOOL_RUN r = admin("init " + dir_ + "/dev --pin-file " + pin_);
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string dev = std::filesystem::canonical(dir_ + "/dev").string();
  EXPECT_NE(r.out.find("export QMCSP_CONF='" + dev + "/qmcrypt.ini'"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SOFTHSM2_CONF"), std::string::npos) << "an NSS device needs none\n" << r.out;
  EXPECT_EQ(r.out.find("Ab3$efgh"), std::string::npos) << "the PIN is never printed";
  EXPECT_EQ(mode_of(dev + "/nssdb"), 0700u);
  EXPECT_EQ(mode_of(dev + "/qmcrypt.ini"), 0600u);
  EXPECT_TRUE(std::filesystem::exists(dev + "/nssdb/key4.db"));
  // The INI file itself names the module and the database folder, so QMCSP_CONF alone leads to
  // this device. A SoftHSM2 device needs a second variable for the library's own configuration.
  const std::string ini = read_text(dev + "/qmcrypt.ini");
  EXPECT_NE(ini.find(std::string("module = ") + QMCSP_NSS_SOFTOKN_MODULE + "\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("nss_db = " + dev + "/nssdb\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("token_uri = pkcs11:serial=0000000000000000;token=NSS%20Certificate%20DB\n"), std::string::npos)
      << ini;

  // status finds the master key with no SOFTHSM2_CONF; the database's
  // password is the user PIN.
  const std::string env = "env -u SOFTHSM2_CONF QMCSP_CONF=" + dev + "/qmcrypt.ini";
  // The prefix removes any inherited SOFTHSM2_CONF, so success here cannot depend on it.
  r = admin("status --pin-file " + pin_, env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("master key: 'qmcsp-master-key' present (AES-128, sensitive: yes, extractable: no)"),
            std::string::npos)
      << r.out;
  r = admin("status --pin-file " + so_, env);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("refused the user PIN"), std::string::npos) << r.out;

  r = admin("env " + dev);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("export QMCSP_CONF='" + dev + "/qmcrypt.ini'"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SOFTHSM2_CONF"), std::string::npos) << r.out;
  // An SO PIN given is accepted; the folder holds a device already.
  r = admin("init " + dev + " --so-pin-file " + so_ + " --pin-file " + pin_, "", true);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("already holds a device (" + dev + "/nssdb)"), std::string::npos) << r.out;
  // The same options succeed in a new folder, which shows that the refusal above was due to the
  // folder and not to the SO PIN.
  r = admin("init " + dir_ + "/dev2 --so-pin-file " + so_ + " --pin-file " + pin_);
  EXPECT_EQ(r.code, 0) << r.out;
}

// Seals or opens one envelope through the library in a process of its own.
int envelope(const std::string &env, const char *how, const std::string &pin, const std::string &in,
             const std::string &out) {
  // The arguments are joined without quoting, so the paths must hold no blanks or characters
  // special to sh; the names made by the callers keep to that. The pin argument is the path of a
  // PIN file, not the PIN. As in shell, -1 means that the helper did not exit normally.
  const std::string cmd = env + " " + QMCSP_ENVELOPE_HELPER + " " + how + " " + pin + " " + in + " " + out;
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AdminTool, BackupAndRestoreBringBackADamagedDevice) {
  struct CASE {
    const char *backend;
    const char *store_file;  // under the device folder; a glob for SoftHSM2's token folder
    const char *damage;      // a shell command on "$f"
  };
  const CASE cases[] = {
      // Emptied, as a command killed in the middle of SoftHSM2's rewrite
      // leaves token.object; overwritten, so that the database does not
      // open; cut short.
      {"nss", "nssdb/key4.db", ": > \"$f\""},
      {"nss", "nssdb/key4.db", "head -c 8192 /dev/urandom > \"$f\""},
      {"softhsm2", "tokens/*/token.object", ": > \"$f\""},
      {"softhsm2", "tokens/*/token.object", "truncate -s 100 \"$f\""},
  };
  // Two rows share each backend, so the number keeps their folders apart: dev-nss0, dev-nss1,
  // dev-softhsm22, dev-softhsm23.
  int i = 0;
  for (const CASE &c : cases) {
    SCOPED_TRACE(std::string(c.backend) + ": " + c.damage);
    const std::string sub = std::string("dev-") + c.backend + std::to_string(i++);
    TOOL_RUN r = admin(init_args(sub, c.backend));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string dev = std::filesystem::canonical(dir_ + "/" + sub).string();
    const std::string env = std::string(c.backend) == "nss"
                                ? "env -u SOFTHSM2_CONF QMCSP_CONF=" + dev + "/qmcrypt.ini"
                                : "env SOFTHSM2_CONF=" + dev + "/softhsm2.conf QMCSP_CONF=" + dev + "/qmcrypt.ini";
    const std::string plain = file(sub + ".plain", "sixteen bytes!!!and sixteen more");
    const std::string sealed = dir_ + "/" + sub + ".env";
    // Sealed while the device is whole and before the backup is taken. Opening this envelope after
    // the restore proves that the same master key came back, which a key found under the same
    // label would not.
    ASSERT_EQ(envelope(env, "enc", pin_, plain, sealed), 0);

    const std::string backup = dir_ + "/" + sub + ".backup";
    r = admin("backup " + backup, env);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(mode_of(backup), 0700u);
    EXPECT_EQ(mode_of(backup + "/MANIFEST"), 0600u);
    EXPECT_EQ(mode_of(backup + "/ini/qmcrypt.ini"), 0600u);
    // The manifest's digests, checked by an independent SHA-256.
    EXPECT_EQ(std::system(("cd " + backup + " && sha256sum --quiet --strict -c MANIFEST").c_str()), 0);
    EXPECT_NE(read_text(backup + "/MANIFEST").find("  ini/qmcrypt.ini\n"), std::string::npos);
    r = admin("backup " + backup, env);
    EXPECT_EQ(r.code, 1) << "never into an existing folder\n" << r.out;

    // The store file damaged: status says so and how to mend it.
    ASSERT_EQ(std::system(("for f in " + dev + "/" + c.store_file + "; do " + c.damage + "; done").c_str()), 0);
    // The damage is confirmed through the library before anything is restored; otherwise a damage
    // command without effect would let the later success prove nothing.
    ASSERT_NE(envelope(env, "dec", pin_, sealed, dir_ + "/opened"), 0);
    r = admin("status --pin-file " + pin_, env);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("device: DAMAGED: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("restore it with qmcsp-admin restore BACKUP"), std::string::npos) << r.out;

    // A backup whose file no longer matches its digest is refused, and
    // leaves the device as it was.
    const std::string ini_copy = read_text(backup + "/ini/qmcrypt.ini");
    ASSERT_EQ(std::system(("echo '; changed' >> " + backup + "/ini/qmcrypt.ini").c_str()), 0);
    r = admin("restore " + backup, env);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("does not match its digest in MANIFEST"), std::string::npos) << r.out;
    // The saved text is written back byte for byte, so the digest matches again and the same
    // backup can serve for the real restore below.
    std::FILE *f = std::fopen((backup + "/ini/qmcrypt.ini").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(ini_copy.c_str(), f);
    std::fclose(f);

    r = admin("restore " + backup, env);
    ASSERT_EQ(r.code, 0) << r.out;
    r = admin("status --pin-file " + pin_, env);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("DAMAGED"), std::string::npos) << r.out;
    // The envelope sealed before the damage opens to its plaintext.
    ASSERT_EQ(envelope(env, "dec", pin_, sealed, dir_ + "/opened"), 0);
    EXPECT_EQ(read_text(dir_ + "/opened"), read_text(plain));
    // sh expands the pattern. Without a match ls is given the pattern itself and fails, so a
    // non-zero status means that no such file remains.
    EXPECT_EQ(std::system(("ls " + dev + "/" + c.store_file + ".qmcsp-restore >/dev/null 2>&1").c_str()) == 0, false)
        << "no temporary file left";
  }
}

TEST_F(AdminTool, SoftHsmSessionOpeningWaitsOutAHalfWrittenToken) {
  // Another process's login rewrites token.object in place: a session
  // opened meanwhile finds the token empty.  The stand-in tries again for
  // a while instead of failing; here the file comes back 0.3 s later.
  ASSERT_EQ(admin(init_args("dev")).code, 0);
  const std::string dev = std::filesystem::canonical(dir_ + "/dev").string();
  const std::string env = "env SOFTHSM2_CONF=" + dev + "/softhsm2.conf QMCSP_CONF=" + dev + "/qmcrypt.ini";
  const std::string plain = file("plain", "sixteen bytes!!!");
  // The script saves token.object, empties it, starts the helper in the background and writes the
  // content back after 0.3 seconds. Writing with cat refills the same file instead of putting a
  // new one in its place, as a rewrite in place does. The final wait $! makes the helper's exit
  // status that of the script; without it the script would report on cat.
  const std::string script = "f=$(ls " + dev + "/tokens/*/token.object) && cp \"$f\" " + dir_ +
                             "/saved && : > \"$f\" && { " + env + " " + QMCSP_ENVELOPE_HELPER + " enc " + pin_ + " " +
                             plain + " " + dir_ + "/sealed & } && sleep 0.3 && cat " + dir_ +
                             "/saved > \"$f\" && wait $!";
  // The single quotes keep the outer shell from expanding $f and $!, which only the inner one can
  // know. For the same reason the script itself must not contain a single quote.
  const int status = std::system(("sh -c '" + script + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the session did not wait for the token";
  // Exit code 0 shows only that the helper finished. Opening the envelope with the intact token
  // shows that it was sealed under the real master key.
  ASSERT_EQ(envelope(env, "dec", pin_, dir_ + "/sealed", dir_ + "/opened"), 0);
  EXPECT_EQ(read_text(dir_ + "/opened"), read_text(plain));

  // A refused PIN is answered at once, not retried into success: the
  // wrong PIN stays wrong.
  const std::string wrong = file("wrong", "Xb3$efgh\n");
  // The wrong PIN also has eight characters and differs only in the first, so a check of its
  // length cannot be what refuses it. The exact code is compared, so that a failure of some other
  // kind does not pass as a refusal.
  EXPECT_EQ(envelope(env, "enc", wrong, plain, dir_ + "/never"), 3);
}

TEST_F(AdminTool, RestoreTakesTheTokenBackAndLeavesOtherTokensBe) {
  ASSERT_EQ(admin(init_args("dev")).code, 0);
  const std::string dev = std::filesystem::canonical(dir_ + "/dev").string();
  const std::string env = "env SOFTHSM2_CONF=" + dev + "/softhsm2.conf QMCSP_CONF=" + dev + "/qmcrypt.ini";
  TOOL_RUN r = admin("backup " + dir_ + "/b", env);
  ASSERT_EQ(r.code, 0) << r.out;
  // After the backup: a key on the device's token, and a second token in
  // the same token folder.
  r = admin("create-master-key --token-label t1 --pin-file " + pin_ + " --label later --ini " + dir_ + "/later.ini",
            env);
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(std::system((env + " softhsm2-util --init-token --free --label t2 --so-pin so-pin-0815 --pin 'Ab3$efgh'"
                               " >/dev/null")
                            .c_str()),
            0);
  r = admin("restore " + dir_ + "/b", env);
  ASSERT_EQ(r.code, 0) << r.out;
  // The token is as it was at the backup, without the later key; the
  // other token is untouched.
  r = admin("status --ini " + dir_ + "/later.ini --pin-file " + pin_, env);
  // later.ini lies outside the device's folder and survives the restore, so status still has a
  // file that names the key. It gets as far as searching the token and fails there, not at its
  // configuration.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("no secret key labelled 'later'"), std::string::npos) << r.out;
  r = admin("status --pin-file " + pin_, env);
  EXPECT_EQ(r.code, 0) << r.out;
  // This token was made after the backup, so the backup cannot contain it. It would be gone if
  // restore replaced the whole token folder instead of the one token's files.
  r = admin("status --token-label t2", env);
  EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(AdminTool, RestoreRefusesABackupOfAnotherDeviceUnlessForced) {
  ASSERT_EQ(admin(init_args("one", "nss")).code, 0);
  ASSERT_EQ(admin(init_args("two", "nss")).code, 0);
  ASSERT_EQ(admin(init_args("three", "softhsm2")).code, 0);
  const std::string one = std::filesystem::canonical(dir_ + "/one").string();
  const std::string two = std::filesystem::canonical(dir_ + "/two").string();
  const std::string three = std::filesystem::canonical(dir_ + "/three").string();
  // The path of the INI file is enough to back up an NSS device, so no environment is passed.
  TOOL_RUN r = admin("backup " + dir_ + "/b1 --ini " + one + "/qmcrypt.ini");
  ASSERT_EQ(r.code, 0) << r.out;
  struct CASE {
    std::string target;
    std::string says;
  };
  // The first target has the same backend and differs in the path of its store; the second already
  // differs in the backend. They reach two separate refusals.
  const CASE cases[] = {
      {two, "is of the device whose store was " + one + "/nssdb"},
      {three, "is of a nss device, not softhsm2"},
  };
  for (const CASE &c : cases) {
    // The second device's database is compared in both rows, also when the third device is the
    // target, so neither refusal may have changed it.
    const std::string key4 = read_text(two + "/nssdb/key4.db");
    // Only the SoftHSM2 target needs this variable; it is passed in both rows to keep the call the
    // same.
    r = admin("restore " + dir_ + "/b1 --ini " + c.target + "/qmcrypt.ini", "SOFTHSM2_CONF=" + three + "/softhsm2.conf",
              true);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(two + "/nssdb/key4.db"), key4) << "untouched";
  }
  // Forced, the second device takes the first one's database: its token
  // then holds the first one's master key, and opens its envelopes.
  r = admin("restore " + dir_ + "/b1 --force --ini " + two + "/qmcrypt.ini");
  EXPECT_EQ(r.code, 0) << r.out;
  // The comparison is with the first device's live database rather than with the backup. It holds
  // because the test has run nothing that writes to that device since the backup was taken.
  EXPECT_EQ(read_text(two + "/nssdb/key4.db"), read_text(one + "/nssdb/key4.db"));
}

TEST_F(AdminTool, WhatInitEnvAndCreateMasterKeyPrintIsSafeToEval) {
  // Relative names, run from a folder whose name needs quoting.
  const std::string base = std::filesystem::canonical(dir_).string() + "/it's a $dir";
  // The folder's name has a single quote, blanks and a dollar sign. Printed bare, the path would
  // be split or expanded by eval; put between plain single quotes, it would end at its own quote.
  ASSERT_TRUE(std::filesystem::create_directory(base));
  // This takes the place where other tests put variable assignments. The && keeps the tool from
  // running in the wrong folder if cd fails, and the relative names in the commands below resolve
  // inside base.
  const std::string in_base = "cd " + quoted(base) + " &&";
  TOOL_STREAMS r =
      admin_streams(dir_,
                    "init dev --backend softhsm2 --so-pin-file " + so_ + " --pin-file " + pin_ + " --token-label t1",
                    in_base);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string dev = base + "/dev";
  const std::map<std::string, std::string> device = {{"SOFTHSM2_CONF", dev + "/softhsm2.conf"},
                                                     {"QMCSP_CONF", dev + "/qmcrypt.ini"}};
  const std::string env = "SOFTHSM2_CONF=" + quoted(dev + "/softhsm2.conf");
  // The INI file's own name holds a line end that must not end the comment
  // that names it (eval would set PWNED).
  const std::string ini_name = "new\nline; export PWNED=1 ";
  struct CASE {
    const char *what;
    std::string out;
    std::map<std::string, std::string> sets;
  };
  // The order of the runs matters. env needs the device that init has made, and the first
  // create-master-key must generate the key so that the second finds it and takes the other path,
  // with output of its own.
  const TOOL_STREAMS again = admin_streams(dir_, "env dev", in_base);
  EXPECT_EQ(again.code, 0) << again.err;
  const TOOL_STREAMS made =
      admin_streams(dir_,
                    "create-master-key --token-label t1 --label eval --pin-file " + pin_ + " --ini " + quoted(ini_name),
                    in_base + " " + env);
  EXPECT_EQ(made.code, 0) << made.err;
  const TOOL_STREAMS used =
      admin_streams(dir_, "create-master-key --token-label t1 --label eval --pin-file " + pin_ + " --ini ./again.ini",
                    in_base + " " + env);
  EXPECT_EQ(used.code, 0) << used.err;
  // The names were given as relative ones, but the variables must hold absolute paths, since the
  // shell that evaluates them may be in another folder. For the same reason ./again.ini is
  // expected as base/again.ini.
  const CASE cases[] = {
      {"init", r.out, device},
      {"env", again.out, device},
      {"create-master-key, new key", made.out, {{"QMCSP_CONF", base + "/" + ini_name}}},
      {"create-master-key, existing key", used.out, {{"QMCSP_CONF", base + "/again.ini"}}},
  };
  for (const CASE &c : cases) {
    std::string error;
    // Whole maps are compared, so a surplus variable fails the test just as a wrong value does.
    // That is how a PWNED set by a broken comment line would show.
    EXPECT_EQ(eval_in_sh(dir_, c.out, &error), c.sets) << c.what << ":\n" << c.out;
    EXPECT_EQ(error, "") << c.what << ":\n" << c.out;
  }
  // The file must exist under the exact name, with its line end and the blank at its end. Quoting
  // for the shell may change what is printed but not what is created.
  EXPECT_TRUE(std::filesystem::exists(base + "/" + ini_name));
}

TEST_F(AdminTool, CreateMasterKeyChecksItsIniFileBeforeTheToken) {
  TOOL_RUN r = admin(init_args("dev"));
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string dev = std::filesystem::canonical(dir_ + "/dev").string();
  const std::string env = "SOFTHSM2_CONF=" + dev + "/softhsm2.conf";
  const std::string mk = "create-master-key --token-label t1 --label ops --pin-file " + pin_ + " --ini ";
  // The message is checked along with the code, because exit code 1 is also what a missing token
  // or a refused PIN gives, and neither would show that the key is absent.
  auto key_absent = [&] {
    TOOL_RUN s = admin("status --token-label t1 --label ops --pin-file " + pin_, env);
    return s.code == 1 && s.out.find("no secret key labelled 'ops'") != std::string::npos;
  };
  const std::string file_here = file("a-file", "x\n");
  const std::string empty_left = file("empty.ini", "");
  struct CASE {
    std::string ini;
    std::string says;
  };
  // Each row has an INI path that cannot be used, for a different reason: a missing folder, a
  // regular file in the place of a folder, a folder in the place of the file, a file with content
  // and an empty one. Were the key generated before the path is checked, these runs would leave a
  // master key on the token that no INI file names.
  const CASE cases[] = {
      {dir_ + "/etc/qmcsp/qmcrypt.ini", "the folder " + dir_ + "/etc/qmcsp does not exist"},
      {file_here + "/qmcrypt.ini", file_here + " is not a folder"},
      {dir_ + "/", "names a folder, not a file"},
      {dev + "/qmcrypt.ini", dev + "/qmcrypt.ini already exists; not overwriting it"},
      {empty_left, "already exists and is empty (an interrupted run may have left it): remove it and run again"},
  };
  for (const CASE &c : cases) {
    TOOL_RUN f = admin(mk + quoted(c.ini), env, true);
    EXPECT_EQ(f.code, 1) << c.ini << "\n" << f.out;
    EXPECT_NE(f.out.find(c.says + "; nothing was done on the token"), std::string::npos) << c.ini << "\n" << f.out;
    // Checked after every row, so a key that should not be there is reported with the path that
    // led to it and not only at the end.
    EXPECT_TRUE(key_absent()) << c.ini;
  }

  // The operator makes the missing folder and runs the same command again,
  // on the same token.
  ASSERT_TRUE(std::filesystem::create_directories(dir_ + "/etc/qmcsp"));
  r = admin(mk + dir_ + "/etc/qmcsp/qmcrypt.ini", env);
  EXPECT_EQ(r.code, 0) << r.out;
  // The word generated matters: had one of the refused runs left a key with this label, the tool
  // would have reported it as already present and used it.
  EXPECT_NE(r.out.find("master key 'ops' generated on token 't1'"), std::string::npos) << r.out;
  r = admin("status --ini " + dir_ + "/etc/qmcsp/qmcrypt.ini --pin-file " + pin_, env);
  EXPECT_EQ(r.code, 0) << r.out;
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/etc/qmcsp/qmcrypt.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A key with the label that cannot serve (an AES-256 key) is refused,
  // and the INI file made for it is removed again.
  const std::string key = file("aes256.key", std::string(32, 'k'));
  // The imported file holds 32 bytes, a 256-bit key, while the master key is AES-128 as status
  // reports it. The label therefore matches, but the key does not fit.
  ASSERT_EQ(shell(env + " softhsm2-util --import " + key +
                  " --aes --token t1 --label wide --id 0102 --pin 'Ab3$efgh' >/dev/null")
                .code,
            0);
  r = admin("create-master-key --token-label t1 --label wide --pin-file " + pin_ + " --ini " + dir_ + "/wide.ini", env,
            true);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("already holds a key labelled 'wide' that cannot serve as the master key"), std::string::npos)
      << r.out;
  // The path is free and its folder exists, so unlike the rows above this run passes the checks on
  // the INI file and is stopped only by the key on the token.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/wide.ini"));
}

TEST_F(AdminTool, StatusReportsFailedStepsOnStandardError) {
  TOOL_RUN r = admin(init_args("dev"));
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string dev = std::filesystem::canonical(dir_ + "/dev").string();
  const std::string env = "SOFTHSM2_CONF=" + dev + "/softhsm2.conf";
  struct CASE {
    std::string args;
    int code;
    const char *err;  // the failed step's line, or nothing
  };
  // After one run without an error, the rows fail in turn at reading the INI file, at the login,
  // at finding the token and at finding the key. The name in front of FAILED tells which step it
  // was.
  const CASE cases[] = {
      {"status --ini " + dev + "/qmcrypt.ini --pin-file " + pin_, 0, ""},
      {"status --ini " + dir_ + "/absent.ini", 1, "config: FAILED: "},
      {"status --ini " + dev + "/qmcrypt.ini --pin-file " + so_, 1, "login: FAILED: the token refused the user PIN"},
      {"status --token-label nope", 1, "token: FAILED: no token labelled 'nope'"},
      {"status --token-label t1 --label none --pin-file " + pin_, 1, "master key: FAILED: "},
  };
  for (const CASE &c : cases) {
    TOOL_STREAMS s = admin_streams(dir_, c.args, env);
    EXPECT_EQ(s.code, c.code) << c.args << "\n" << s.out << s.err;
    EXPECT_EQ(s.out.find("FAILED"), std::string::npos) << c.args << "\n" << s.out;
    // The run without an error needs a branch of its own: an empty prefix matches any text, so the
    // test below would accept unexpected output.
    if (c.err[0] == '\0') {
      EXPECT_EQ(s.err, "") << c.args;
    } else {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix. Together with the count of one line end it means that the failed step's line is
      // all that standard error holds.
      EXPECT_EQ(s.err.rfind(c.err, 0), 0u) << c.args << "\n" << s.err;
      EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << c.args << "\n" << s.err;
    }
  }
}

}  // namespace
