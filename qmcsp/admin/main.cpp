// SPDX-License-Identifier: Apache-2.0
// qmcsp-admin: sets up the token that the device library stand-in uses.
//
// Exit codes: 0 success, 1 the operation or a check failed, 2 bad command
// line.  Every error is one line on standard error; `status` reports its
// steps on standard output and the steps that failed on standard error.
// What init, env and create-master-key print on standard output is meant
// for eval: settings as `export NAME='absolute path'`, every other line a
// comment.  PINs come from files or from the terminal with echo off, never
// from the command line, where other users could read them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "admin.h"
#include "args.h"
#include "json.h"
#include "scope_guard.h"
#include "wipe.h"

namespace {

// These three values are the process exit status: the run_ functions return them and main passes
// them on unchanged, so scripts depend on the numbers as well as on the names.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// QMCSP_NSS_SOFTOKN_MODULE is joined into the text by literal concatenation, so it has to expand
// to a string literal. The options named here are also listed in INIT_OPTIONS, which is what the
// parser accepts, and in USAGE; a new option needs all three.
constexpr const char *INIT_HELP =
    "usage: qmcsp-admin init DIR [--backend nss|softhsm2] [--pin-file F] [--so-pin-file F] [--label L]\n"
    "                            [--module PATH] [--token-label L]\n"
    "\n"
    "Creates a device in DIR (made with mode 0700 when missing; it must not hold\n"
    "a device yet): its token, the master key, and DIR/qmcrypt.ini (mode 0600)\n"
    "naming the token by its URI.  Prints the settings to use, for eval.\n"
    "\n"
    "The default backend, nss, is an NSS softoken database in DIR/nssdb (mode\n"
    "0700) whose password is the user PIN; it survives commands killed at any\n"
    "point and serves many processes at once.  softhsm2 makes a SoftHSM2 token\n"
    "(DIR/softhsm2.conf, tokens in DIR/tokens), as devices made before were.\n"
    "\n"
    "  --backend B       nss (default) or softhsm2\n"
    "  --pin-file F      user PIN: exactly 8 printable ASCII characters\n"
    "  --so-pin-file F   security officer PIN (4 to 255 bytes); softhsm2 needs\n"
    "                    it, nss accepts it and does not need it\n"
    "  --label L         master key label (default qmcsp-master-key)\n"
    "  --module PATH     the module (default " QMCSP_NSS_SOFTOKN_MODULE
    ",\n"
    "                    or /usr/lib/softhsm/libsofthsm2.so for softhsm2)\n"
    "  --token-label L   softhsm2 only: token label (default qmcsp); an NSS\n"
    "                    token is always labelled 'NSS Certificate DB'\n";

constexpr const char *BACKUP_HELP =
    "usage: qmcsp-admin backup DIR [--ini FILE]\n"
    "\n"
    "Copies the device's store (the files of its NSS database, or its SoftHSM2\n"
    "token folders under SOFTHSM2_CONF's directories.tokendir) and its INI file\n"
    "into the new folder DIR (mode 0700, files 0600, synced to disk), with\n"
    "MANIFEST (SHA-256 of every file; 'sha256sum -c MANIFEST' in DIR checks it)\n"
    "and DEVICE (what the device is).  A file changed during the copy makes it\n"
    "copy again, so a backup taken while other processes use the device is\n"
    "never torn.  Take one after init and after every change of the token.\n"
    "\n"
    "  --ini FILE        the device's settings (default $QMCSP_CONF, else\n"
    "                    /etc/qmcsp/qmcrypt.ini)\n";

constexpr const char *RESTORE_HELP =
    "usage: qmcsp-admin restore DIR [--ini FILE] [--force]\n"
    "\n"
    "Checks every file of the backup in DIR against its MANIFEST and puts the\n"
    "device's store back atomically (each file under a temporary name, synced,\n"
    "renamed into place, its folder synced), and the INI file when it is\n"
    "missing or differs.  Stop the services that use the device first.\n"
    "\n"
    "  --ini FILE        the device to restore (default $QMCSP_CONF, else\n"
    "                    /etc/qmcsp/qmcrypt.ini)\n"
    "  --force           restore even a backup of another device (another kind,\n"
    "                    store folder or token) there\n";

// Here --ini names a file to be written, while for status, backup and restore the same option
// names one to be read. The choice between --token-label and --token-uri is not in the option
// table; run_create_master_key checks that at least one was given.
constexpr const char *CREATE_HELP =
    "usage: qmcsp-admin create-master-key (--token-label L | --token-uri U) [--module M] [--label L]\n"
    "                                     [--pin-file F] [--ini FILE]\n"
    "\n"
    "Generates the master key on an existing token of any PKCS#11 module (a\n"
    "sensitive, never extractable AES-128 key) and writes an INI file for it;\n"
    "prints its QMCSP_CONF, for eval.  The INI file is made first, before the\n"
    "token is touched.  A token that already holds a usable master key with\n"
    "the label gets the INI file for that key; nothing is generated.  It never\n"
    "replaces a key that carries the label, nor an INI file.\n"
    "\n"
    "  --token-label L   the token by its label\n"
    "  --token-uri U     the token by PKCS#11 URI (pkcs11:token=...;serial=...)\n"
    "  --module M        PKCS#11 module: absolute path, p11-kit-proxy or the name\n"
    "                    of a module registered with p11-kit (default SoftHSM2's)\n"
    "  --label L         master key label (default qmcsp-master-key)\n"
    "  --pin-file F      user PIN\n"
    "  --ini FILE        INI file to write (default ./qmcrypt.ini)\n";

// The alternatives in the first line are enforced by run_status after parsing: --ini together with
// a token option is a usage error, and so is --module or --label without a token option.
constexpr const char *STATUS_HELP =
    "usage: qmcsp-admin status [--ini FILE | (--token-label L | --token-uri U) [--module M] [--label L]]\n"
    "                          [--pin-file F] [--json]\n"
    "\n"
    "Tells whether the module loads, the token is present (and its URI) and,\n"
    "given the user PIN, whether the master key is there and may serve (it must\n"
    "be sensitive and not extractable).  A step that fails is reported on\n"
    "standard error, and status exits 1.  With --json the steps are one JSON\n"
    "object on standard output instead, {\"ok\": BOOL, \"steps\": [{\"name\",\n"
    "\"ok\", \"text\"}...]}, failed steps included.\n"
    "\n"
    "  --ini FILE        settings to check (default $QMCSP_CONF, else\n"
    "                    /etc/qmcsp/qmcrypt.ini)\n"
    "  --token-label L, --token-uri U, --module M, --label L\n"
    "                    the settings given on the command line instead\n"
    "  --pin-file F      user PIN, to look for the master key\n";

constexpr const char *ENV_HELP =
    "usage: qmcsp-admin env DIR\n"
    "\n"
    "Prints the settings of the device that 'qmcsp-admin init DIR' made\n"
    "(QMCSP_CONF, and SOFTHSM2_CONF for a SoftHSM2 device), for eval in a new\n"
    "shell.\n";

// Printed for --help without a command. It repeats the options and defaults of the single help
// texts, so a changed default has to be changed in both places.
constexpr const char *USAGE =
    "usage: qmcsp-admin COMMAND [OPTIONS]\n"
    "\n"
    "Sets up the token of the PKCS#11 device library stand-in (libqmcsp.so).\n"
    "\n"
    "Commands:\n"
    "  init DIR              create a device in DIR (an NSS softoken database in\n"
    "                        DIR/nssdb by default), generate its master key and\n"
    "                        write DIR/qmcrypt.ini; prints the environment to use\n"
    "      --backend B       nss (default) or softhsm2 (DIR/softhsm2.conf,\n"
    "                        DIR/tokens)\n"
    "      --pin-file F      user PIN: exactly 8 printable ASCII characters\n"
    "      --so-pin-file F   security officer PIN (4 to 255 bytes; softhsm2 only)\n"
    "      --label L         master key label (default qmcsp-master-key)\n"
    "      --module PATH     the backend's module\n"
    "      --token-label L   token label (softhsm2 only; default qmcsp)\n"
    "  env DIR               print the settings of the device in DIR again\n"
    "  backup DIR            copy the device's store and INI file into the new\n"
    "                        folder DIR, with a manifest of SHA-256 digests\n"
    "      --ini FILE        the device (default $QMCSP_CONF, else\n"
    "                        /etc/qmcsp/qmcrypt.ini)\n"
    "  restore DIR           check the backup in DIR and put the device's files\n"
    "                        back atomically\n"
    "      --ini FILE        the device (default as for backup)\n"
    "      --force           even a backup of another device\n"
    "  create-master-key     generate the master key on an existing token of any\n"
    "                        PKCS#11 module (or use the usable one it holds)\n"
    "                        and write an INI file\n"
    "      --token-label L   token label (this or --token-uri is required)\n"
    "      --token-uri U     token as a PKCS#11 URI (pkcs11:token=...;serial=...)\n"
    "      --module M        PKCS#11 module (default SoftHSM2's)\n"
    "      --label L         master key label (default qmcsp-master-key)\n"
    "      --pin-file F      user PIN\n"
    "      --ini FILE        INI file to write (default ./qmcrypt.ini)\n"
    "  status                tell whether the module loads, the token is present\n"
    "                        and the master key is there\n"
    "      --ini FILE        settings to check (default $QMCSP_CONF, else\n"
    "                        /etc/qmcsp/qmcrypt.ini), or --token-label or\n"
    "                        --token-uri with --module and --label\n"
    "      --pin-file F      user PIN, to look for the master key\n"
    "      --json            the steps as one JSON object on standard output\n"
    "\n"
    "'qmcsp-admin COMMAND --help' tells one command's usage.  Options are given\n"
    "as --NAME VALUE or --NAME=VALUE, each at most once.  PINs are read from\n"
    "files (a regular file of mode 0600, your own) or asked for on the terminal\n"
    "with echo off, never taken from the command line.  Modules are an absolute\n"
    "path, p11-kit-proxy or the name of a module registered with p11-kit.\n"
    "\n"
    "Environment: QMCSP_CONF (the INI file status, backup and restore read by\n"
    "default), SOFTHSM2_CONF (where SoftHSM2 keeps its tokens).\n"
    "\n"
    "Exit codes:\n"
    "   0  success\n"
    "   1  the operation or a check failed (module, token, PIN, master key, files)\n"
    "   2  usage: unknown command or option, missing or bad value\n"
    "\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n";

// The commands and their options, for the parser that ormvale uses too
// (common/args.h); the help texts above are the tool's own.
constexpr std::string_view BACKENDS = "nss|softhsm2";
// The fourth field of an entry holds the permitted values, here used for backend alone. run_init
// relies on that restriction: it tests for "nss" and treats any other value as softhsm2.
constexpr OPTION_SPEC INIT_OPTIONS[] = {
    {"backend", "B", false, BACKENDS, ""}, {"pin-file", "F", false, "", ""},  {"so-pin-file", "F", false, "", ""},
    {"label", "L", false, "", ""},         {"module", "PATH", false, "", ""}, {"token-label", "L", false, "", ""},
};
constexpr OPTION_SPEC TOKEN_OPTIONS[] = {
    {"token-label", "L", false, "", ""}, {"token-uri", "U", false, "", ""}, {"module", "M", false, "", ""},
    {"label", "L", false, "", ""},       {"pin-file", "F", false, "", ""},  {"ini", "FILE", false, "", ""},
};
// The six options of TOKEN_OPTIONS plus json, which has an empty value name because it is a bare
// flag. An option added for both commands has to be added to both arrays.
constexpr OPTION_SPEC STATUS_OPTIONS[] = {
    {"token-label", "L", false, "", ""}, {"token-uri", "U", false, "", ""}, {"module", "M", false, "", ""},
    {"label", "L", false, "", ""},       {"pin-file", "F", false, "", ""},  {"ini", "FILE", false, "", ""},
    {"json", "", false, "", ""},
};
constexpr OPTION_SPEC INI_OPTION[] = {{"ini", "FILE", false, "", ""}};
constexpr OPTION_SPEC RESTORE_OPTIONS[] = {{"ini", "FILE", false, "", ""}, {"force", "", false, "", ""}};

// Ties what the parser needs to know about a command to the help text that parse prints for it, so
// that one lookup by name gives both.
struct ADMIN_COMMAND {
  COMMAND_SPEC spec;
  const char *help;
};
// The "DIR" at the end of a spec names the operand the command takes; create-master-key and status
// leave it out and take none. The option arrays are named here and not repeated, so they must be
// defined above. A command added here also needs a branch in main.
constexpr ADMIN_COMMAND COMMANDS[] = {
    {{"init", "", "", INIT_OPTIONS, "DIR"}, INIT_HELP},   {{"create-master-key", "", "", TOKEN_OPTIONS}, CREATE_HELP},
    {{"status", "", "", STATUS_OPTIONS}, STATUS_HELP},    {{"env", "", "", {}, "DIR"}, ENV_HELP},
    {{"backup", "", "", INI_OPTION, "DIR"}, BACKUP_HELP}, {{"restore", "", "", RESTORE_OPTIONS, "DIR"}, RESTORE_HELP},
};

// Builds the parser's description on the first call and returns the same object afterwards. The
// list of commands is a static of its own, made first, because program is initialized from it and
// it has to live as long as program does, whether the list is copied or only referred to.
const PROGRAM_SPEC &admin_program() {
  static const std::vector<COMMAND_SPEC> commands = [] {
    std::vector<COMMAND_SPEC> v;
    for (const ADMIN_COMMAND &c : COMMANDS) v.push_back(c.spec);
    return v;
  }();
  static const PROGRAM_SPEC program{"qmcsp-admin", QMCSP_ADMIN_VERSION, "", commands, ""};
  return program;
}

// Exact match on the name. The result points into COMMANDS, which lives for the whole run, so
// callers may keep it. An empty or unknown name gives nullptr, which usage_error turns into a
// message without a command.
const ADMIN_COMMAND *find_command(std::string_view name) {
  for (const ADMIN_COMMAND &c : COMMANDS) {
    if (name == c.spec.name) return &c;
  }
  return nullptr;
}

// The parsed command line, filled by parse and then only read by the run_ functions. Options that
// were not given keep a default, so a value alone does not tell whether the user chose it; the
// have_ flags record that where a command has to know.
struct ADMIN_ARGS {
  std::string command;
  std::string dir;
  std::string so_pin_file;
  std::string pin_file;
  std::string ini;
  std::string backend = "nss";
  // Starts with the defaults of ADMIN_DEVICE; parse overwrites just the fields whose options were
  // given.
  ADMIN_DEVICE device;
  bool force = false;
  bool json = false;
  // Lets run_init replace the default module for NSS without overriding a --module from the user.
  bool have_module = false;
  // True for --token-label as well as --token-uri. init has no --token-uri option, so there it
  // means --token-label alone.
  bool have_token = false;
  bool have_label = false;
  // Also set for --version: it tells main that the output is done and there is no command to run,
  // which EXIT_OK alone cannot say.
  bool help = false;
};

// Errors are one line: "qmcsp-admin[ COMMAND]: WHAT", and usage errors
// the parser's line, "qmcsp-admin[ COMMAND]: usage: WHAT (see ...)".
std::string g_command;

// g_command is empty until parse has accepted a command, so an error before that carries the
// program name alone. After "init" was parsed the prefix is "qmcsp-admin init".
std::string who() { return g_command.empty() ? "qmcsp-admin" : "qmcsp-admin " + g_command; }

// fputs adds no line end, so the string from usage_line has to bring its own. Returning the exit
// code lets callers report and leave in one statement.
int print_usage_error(const INVOCATION &inv) {
  std::fputs(usage_line(admin_program(), inv).c_str(), stderr);
  return EXIT_USAGE;
}

// For mistakes the parser cannot see, such as a missing folder or options that exclude each other.
// It builds the same kind of INVOCATION the parser would return, so both sorts of usage error are
// printed alike. The leading :: selects the parser's function of the same name, not this one.
int usage_error(const std::string &text) {
  const ADMIN_COMMAND *command = find_command(g_command);
  return print_usage_error(::usage_error(admin_program(), command == nullptr ? nullptr : &command->spec, text));
}

// For failures of an operation, not of the command line. It returns EXIT_FAILED so that a caller
// can write "return failed(error)"; get_pin ignores the value and reports through its own result.
int failed(const std::string &text) {
  std::fprintf(stderr, "%s: %s\n", who().c_str(), text.c_str());
  return EXIT_FAILED;
}

// The parser's "unknown option --NAME (see ...)", with a hint for an
// option that looks like a PIN on the command line, or like an option
// before the command.
INVOCATION with_hint(INVOCATION inv) {
  // The test depends on the exact wording of the parser's message. If that wording changes, this
  // function returns the message as it came, without a hint.
  constexpr std::string_view UNKNOWN = "unknown option ";
  if (inv.kind != INVOCATION::KIND::USAGE_ERROR || inv.text.rfind(UNKNOWN, 0) != 0) return inv;
  // Cuts the option out from between the two fixed parts. In "unknown option --pin (see ...)" the
  // prefix is 15 characters long and " (see " starts at 20, so 5 characters are taken: "--pin".
  // Without " (see " the length becomes huge and substr takes the rest of the text.
  const std::string option = inv.text.substr(UNKNOWN.size(), inv.text.find(" (see ") - UNKNOWN.size());
  const ADMIN_COMMAND *command = inv.command == nullptr ? nullptr : find_command(inv.command->name);
  // No command was recognized before the option, so there is no option list it could belong to;
  // the position is the more useful thing to report.
  if (command == nullptr) {
    return ::usage_error(admin_program(), nullptr, "unknown option " + option + ": the command comes first");
  }
  // Matches any name with "pin" in it, such as --pin or --user-pin. Names containing "pin-file"
  // are left out, because there the user already means a file and the plain message fits better.
  if (option.find("pin") != std::string::npos && option.find("pin-file") == std::string::npos) {
    return ::usage_error(admin_program(), &command->spec,
                         "unknown option " + option + ": PINs are read from files or the terminal only");
  }
  return inv;
}

// The command line into a, or the exit code of a usage error (printed),
// or of the help or version (printed).  EXIT_OK with a->command set: run it.
int parse(int argc, char **argv, ADMIN_ARGS *a) {
  // Skips the program name. The words are views into argv, not copies; argv stays in place until
  // the process ends.
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const INVOCATION inv = with_hint(parse_command_line(admin_program(), words));
  switch (inv.kind) {
    case INVOCATION::KIND::HELP:
      // The lookup result is used without a null check: a command in inv comes from the list built
      // out of COMMANDS, so its name is found there.
      std::fputs(inv.command == nullptr ? USAGE : find_command(inv.command->name)->help, stdout);
      a->help = true;
      return EXIT_OK;
    case INVOCATION::KIND::VERSION:
      std::fputs(inv.text.c_str(), stdout);
      a->help = true;
      return EXIT_OK;
    case INVOCATION::KIND::USAGE_ERROR: return print_usage_error(inv);
    case INVOCATION::KIND::RUN: break;
  }
  // Reached for RUN alone, where a command is present. g_command is set before any run_ function
  // starts, so that their errors name the command.
  a->command = std::string(inv.command->name);
  g_command = a->command;
  const GIVEN_OPTIONS &o = inv.options;
  // Empty when no operand was given; the commands that need a folder check for that themselves and
  // name the folder they expect.
  a->dir = o.operand;
  a->so_pin_file = o.value_or("so-pin-file", "");
  a->pin_file = o.value_or("pin-file", "");
  a->ini = o.value_or("ini", "");
  a->backend = o.value_or("backend", "nss");
  a->force = o.has("force");
  a->json = o.has("json");
  a->have_module = o.has("module");
  a->have_token = o.has("token-label") || o.has("token-uri");
  a->have_label = o.has("label");
  // Passing the current field as the fallback keeps the default from ADMIN_DEVICE when the option
  // is absent, so the defaults are not repeated here.
  a->device.module = o.value_or("module", a->device.module);
  a->device.token_label = o.value_or("token-label", a->device.token_label);
  a->device.token_uri = o.value_or("token-uri", a->device.token_uri);
  a->device.master_key_label = o.value_or("label", a->device.master_key_label);
  return EXIT_OK;
}

// A PIN from its file, else from the terminal.
bool get_pin(const std::string &file, const char *prompt, bool confirm, ADMIN_PIN *pin) {
  std::string error;
  // With confirm the prompt is for a PIN being set, which init needs, since a typing error would
  // otherwise become the PIN. A PIN that already exists is asked for without it, as the token
  // itself will refuse a wrong one. A file is never confirmed.
  std::int32_t rc =
      file.empty() ? admin_prompt_pin(prompt, confirm, pin, &error) : admin_read_pin_file(file, pin, &error);
  if (rc != 0) {
    // The message is printed here, so callers only return EXIT_FAILED; printing again would break
    // the rule of one line for an error.
    failed(error);
    return false;
  }
  return true;
}

// A line for eval that the shell skips: "# " and the text, with control
// characters (a line end in a folder's name) shown as '?' so that no part
// of it starts a command line of its own.
void print_comment(const std::string &text) {
  std::string line = "# ";
  // The cast to unsigned char matters: where char is signed, the bytes of a UTF-8 name are
  // negative and would compare below 0x20, turning each into '?'. A folder named "a", line end,
  // "b" is shown as "a?b".
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  std::printf("%s\n", line.c_str());
}

void print_export(const char *name, const std::string &value) {
  // Only the value is quoted, so name has to be a plain shell identifier; the callers pass
  // literals. A path like /tmp/it's comes out as '/tmp/it'\''s', which the shell reads back as the
  // original text.
  std::printf("export %s=%s\n", name, admin_shell_quote(value).c_str());
}

void print_settings(const ADMIN_INIT_RESULT &r) {
  // An NSS device's INI file says all; SoftHSM2 finds its tokens through
  // SOFTHSM2_CONF.
  if (!r.softhsm_conf.empty()) print_export("SOFTHSM2_CONF", r.softhsm_conf);
  // Both init and env end here, so a new shell that evals env gets the same settings that init
  // printed.
  print_export("QMCSP_CONF", r.ini_path);
  print_comment("ORMVALE_PIN_FILE must name a mode-0600 file holding the 8-character user PIN.");
}

int run_init(const ADMIN_ARGS &a) {
  if (a.dir.empty()) return usage_error("init needs a folder: qmcsp-admin init DIR");
  // With the values limited by BACKENDS, everything that is not "nss" below means softhsm2.
  const bool nss = a.backend == "nss";
  if (nss && a.have_token) {
    return usage_error("--token-label is for --backend softhsm2; an NSS token is labelled 'NSS Certificate DB'");
  }
  ADMIN_DEVICE device = a.device;
  // Works on a copy of the device, since the arguments are const. The module already in the device
  // is kept for softhsm2, and for NSS when --module was given.
  if (nss && !a.have_module) device.module = QMCSP_NSS_MODULE;
  ADMIN_PIN so_pin;
  ADMIN_PIN user_pin;
  // Runs on every way out, including the early returns after a failed prompt. The guard is
  // declared after both PINs and so is destroyed before them, while they still exist to be wiped.
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(so_pin);
    secure_wipe_object(user_pin);
  });
  // NSS sets the database's first password without an SO PIN: one given is
  // read (so that a bad file is still reported) and not used.
  if ((!nss || !a.so_pin_file.empty()) && !get_pin(a.so_pin_file, "Security officer PIN: ", true, &so_pin)) {
    // softhsm2 always comes through get_pin, prompting when no file was named; nss does so only
    // with --so-pin-file and therefore never prompts for this PIN.
    return EXIT_FAILED;
  }
  if (!get_pin(a.pin_file, "User PIN (8 characters): ", true, &user_pin)) return EXIT_FAILED;
  ADMIN_INIT_RESULT result;
  std::string error;
  const std::int32_t rc = nss ? admin_init_nss(a.dir, device, user_pin, &result, &error)
                              : admin_init_softhsm(a.dir, device, so_pin, user_pin, &result, &error);
  if (rc != 0) return failed(error);
  // Nothing has gone to standard output before this point, so a failed init gives eval nothing to
  // run. The NSS label comes from the constant, because device.token_label plays no part for that
  // backend.
  print_comment("Device made in " + result.dir + " (" +
                (nss ? std::string("NSS softoken database in nssdb") : std::string("SoftHSM2")) + ", token '" +
                (nss ? std::string(QMCSP_NSS_TOKEN_LABEL) : device.token_label) + "', master key '" +
                device.master_key_label + "').");
  print_settings(result);
  return EXIT_OK;
}

int run_env(const ADMIN_ARGS &a) {
  if (a.dir.empty()) return usage_error("env needs the device's folder: qmcsp-admin env DIR");
  ADMIN_INIT_RESULT result;
  std::string error;
  if (admin_device_env(a.dir, &result, &error) != 0) return failed(error);
  print_comment("Device in " + result.dir + " (token " + result.token_uri + ").");
  print_settings(result);
  return EXIT_OK;
}

int run_backup(const ADMIN_ARGS &a) {
  if (a.dir.empty()) return usage_error("backup needs a new folder: qmcsp-admin backup DIR");
  ADMIN_BACKUP_RESULT r;
  std::string error;
  // a.ini is passed on empty when --ini was not given; the default is not worked out here. The
  // result is read only after success.
  if (admin_backup(a.ini, a.dir, &r, &error) != 0) return failed(error);
  std::printf("backup of the %s device (store %s, %zu files) written to %s\n",
              r.kind == "nss" ? "NSS softoken" : "SoftHSM2", r.store.c_str(), r.files, r.dir.c_str());
  return EXIT_OK;
}

int run_restore(const ADMIN_ARGS &a) {
  if (a.dir.empty()) return usage_error("restore needs the backup's folder: qmcsp-admin restore DIR");
  ADMIN_BACKUP_RESULT r;
  std::string error;
  // The arguments run from source to target: the backup's folder first, then the INI file of the
  // device, the reverse of admin_backup. Both are strings, so the compiler would not notice them
  // swapped.
  if (admin_restore(a.dir, a.ini, a.force, &r, &error) != 0) return failed(error);
  std::printf("restored %zu files of the %s device into %s from %s\n", r.files,
              r.kind == "nss" ? "NSS softoken" : "SoftHSM2", r.store.c_str(), r.dir.c_str());
  return EXIT_OK;
}

int run_create_master_key(const ADMIN_ARGS &a) {
  if (!a.have_token) return usage_error("create-master-key needs --token-label or --token-uri");
  ADMIN_PIN pin;
  auto wipe = on_scope_exit([&] { secure_wipe_object(pin); });
  if (!get_pin(a.pin_file, "User PIN: ", false, &pin)) return EXIT_FAILED;
  // The default is relative to the current folder. What gets printed is result.ini_path, which
  // admin_create_master_key has made absolute, so the export still works after a cd.
  const std::string ini = a.ini.empty() ? std::string("qmcrypt.ini") : a.ini;
  std::string error;
  ADMIN_MASTER_KEY_RESULT result;
  if (admin_create_master_key(a.device, pin, ini, &result, &error) != 0) return failed(error);
  // The URI is named when there is one, even if a label was given as well; only a label is put in
  // quotes.
  const std::string token = a.device.token_uri.empty() ? "'" + a.device.token_label + "'" : a.device.token_uri;
  print_comment(
      "master key '" + a.device.master_key_label + "' " +
      (result.existing ? "already on token " + token + ": used it, generated none" : "generated on token " + token) +
      "; settings written to " + result.ini_path);
  // A note and not an error: the key and the INI file are already made at this point, and the PIN
  // did log in to the token.
  if (!admin_pin_fits_library(pin)) {
    print_comment("note: the library sends a PIN of exactly 8 printable ASCII characters; this token's PIN is not one");
  }
  print_export("QMCSP_CONF", result.ini_path);
  return EXIT_OK;
}

// The status lines ("STEP: text", "STEP: FAILED: why", "device: DAMAGED:
// what") as one JSON object on standard output.
void print_status_json(const std::vector<std::string> &lines, bool ok) {
  std::string steps;
  for (const std::string &line : lines) {
    // Splits at the first ": ", so later ones stay in the text. "token: FAILED: not found" becomes
    // name "token", ok false and text "not found". A line without a separator becomes the name,
    // with an empty text.
    const std::size_t colon = line.find(": ");
    const std::string name = colon == std::string::npos ? line : line.substr(0, colon);
    std::string text = colon == std::string::npos ? std::string() : line.substr(colon + 2);
    bool step_ok = true;
    if (text.rfind("FAILED: ", 0) == 0) {
      // 8 is the length of "FAILED: ". The word is dropped since "ok" now says it, whereas a text
      // starting with DAMAGED is kept whole.
      text.erase(0, 8);
      step_ok = false;
    } else if (text.rfind("DAMAGED", 0) == 0) {
      step_ok = false;
    }
    if (!steps.empty()) steps += ", ";
    // No quotes are written around the strings, so json_string has to return them quoted and
    // escaped.
    steps += "{\"name\": " + json_string(name) + ", \"ok\": " + (step_ok ? "true" : "false") +
             ", \"text\": " + json_string(text) + "}";
  }
  // The overall result is the caller's and is not derived from the steps, so it matches the exit
  // code that run_status returns.
  std::printf("{\"ok\": %s, \"steps\": [%s]}\n", ok ? "true" : "false", steps.c_str());
}

int run_status(const ADMIN_ARGS &a) {
  ADMIN_DEVICE device = a.device;
  std::string config_line;
  if (!a.have_token) {
    // The settings come from an INI file.
    if (a.have_module || a.have_label) {
      // The INI file supplies the module and the label in this case, so the options would have no
      // effect; refusing them is better than ignoring them silently.
      return usage_error("--module and --label need --token-label or --token-uri (or use --ini)");
    }
    std::string path = a.ini;
    if (path.empty()) {
      // secure_getenv returns null when the process runs with raised privileges, as in a setuid
      // program. A variable that is set but empty counts as unset, and the default path is used.
      const char *env = secure_getenv(QMCSP_CONF_ENV);
      path = env != nullptr && env[0] != '\0' ? env : QMCSP_DEFAULT_CONFIG_PATH;
    }
    QMCSP_CONFIG config;
    std::string why;
    if (config_load(path, &config, &why) != CONFIG_OK) {
      // With --json this early failure is still one complete object, with a single step named
      // "config", so a reader of standard output need not handle a missing one.
      if (a.json) {
        print_status_json({"config: FAILED: " + why}, false);
      } else {
        std::fprintf(stderr, "config: FAILED: %s\n", why.c_str());
      }
      return EXIT_FAILED;
    }
    config_line = "config: " + path + " read";
    device = admin_device_of(config);
  } else if (!a.ini.empty()) {
    return usage_error("give either --ini or --token-label/--token-uri, not both");
  }
  ADMIN_PIN pin;
  auto wipe = on_scope_exit([&] { secure_wipe_object(pin); });
  // status does not prompt. Without --pin-file, admin_status gets a null PIN, so the command can
  // run unattended.
  bool have_pin = !a.pin_file.empty();
  if (have_pin && !get_pin(a.pin_file, "User PIN: ", false, &pin)) return EXIT_FAILED;
  ADMIN_STATUS status;
  admin_status(device, have_pin ? &pin : nullptr, &status);
  // Put in front because reading the settings came before the steps of admin_status, which fills
  // the list itself. It is empty when the token was given on the command line.
  if (!config_line.empty()) status.lines.insert(status.lines.begin(), config_line);
  if (a.json) {
    print_status_json(status.lines, status.ok);
    return status.ok ? EXIT_OK : EXIT_FAILED;
  }
  // A step that failed ("STEP: FAILED: why", or "device: DAMAGED: what")
  // goes to standard error, after the steps before it.
  for (const std::string &line : status.lines) {
    // A match guarantees that two characters follow from colon, so colon + 2 is at most the length
    // of the line and compare cannot throw.
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos &&
        (line.compare(colon + 2, 6, "FAILED") == 0 || line.compare(colon + 2, 7, "DAMAGED") == 0)) {
      // Standard output is buffered when it goes to a file or pipe, while standard error is not.
      // Without the flush a failed step could appear ahead of the steps before it when both go to
      // the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", line.c_str());
    } else {
      std::printf("%s\n", line.c_str());
    }
  }
  return status.ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int main(int argc, char **argv) {
  ADMIN_ARGS a;
  const int rc = parse(argc, argv, &a);
  // Help and version come back as EXIT_OK with help set; without that test they would fall through
  // to run_env with no folder.
  if (rc != EXIT_OK || a.help) return rc;
  if (a.command == "init") return run_init(a);
  if (a.command == "create-master-key") return run_create_master_key(a);
  if (a.command == "status") return run_status(a);
  if (a.command == "backup") return run_backup(a);
  if (a.command == "restore") return run_restore(a);
  // env is the one command of COMMANDS left over here. A command added to the table without a
  // branch above would end up running env.
  return run_env(a);
}
