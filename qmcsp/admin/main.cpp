// qmcsp-admin: sets up the token that the device library stand-in uses.
//
// Exit codes: 0 success, 1 the operation failed, 2 bad command line.
// PINs come from files or from the terminal with echo off, never from the
// command line, where other users could read them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scope_guard.h"
#include "wipe.h"
#include "admin.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char *kUsage =
    "usage: qmcsp-admin COMMAND [OPTIONS]\n"
    "\n"
    "Sets up the token of the PKCS#11 device library stand-in (libqmcsp.so).\n"
    "\n"
    "Commands:\n"
    "  init DIR              create a SoftHSM2 token in DIR (DIR/softhsm2.conf,\n"
    "                        DIR/tokens), generate its master key and write\n"
    "                        DIR/qmcrypt.ini; prints the environment to use\n"
    "      --so-pin-file F   security officer PIN (4 to 255 bytes)\n"
    "      --pin-file F      user PIN: exactly 8 printable ASCII characters\n"
    "      --token-label L   token label (default qmcsp)\n"
    "      --label L         master key label (default qmcsp-master-key)\n"
    "      --module PATH     SoftHSM2 module (default /usr/lib/softhsm/libsofthsm2.so)\n"
    "  create-master-key     generate the master key on an existing token of any\n"
    "                        PKCS#11 module and write an INI file\n"
    "      --token-label L   token label (this or --token-uri is required)\n"
    "      --token-uri U     token as a PKCS#11 URI (pkcs11:token=...;serial=...)\n"
    "      --module PATH     PKCS#11 module (default SoftHSM2's)\n"
    "      --label L         master key label (default qmcsp-master-key)\n"
    "      --pin-file F      user PIN\n"
    "      --ini FILE        INI file to write (default ./qmcrypt.ini)\n"
    "  status                tell whether the module loads, the token is present\n"
    "                        and the master key is there\n"
    "      --ini FILE        settings to check (default $QMCSP_CONF, else\n"
    "                        /etc/qmcsp/qmcrypt.ini), or --module/--token-label\n"
    "                        (or --token-uri)/--label\n"
    "      --pin-file F      user PIN, to look for the master key\n"
    "\n"
    "Without a PIN file the PIN is asked for on the terminal with echo off.\n"
    "  --help                this text\n"
    "  --version             the version\n";

struct Args {
  std::string command;
  std::string dir;
  std::string so_pin_file;
  std::string pin_file;
  std::string ini;
  AdminDevice device;
  bool have_module = false;
  bool have_token = false;
  bool have_label = false;
};

int usage_error(const std::string &text) {
  std::fprintf(stderr, "qmcsp-admin: %s\n(qmcsp-admin --help tells the usage)\n", text.c_str());
  return kExitUsage;
}

int failed(const std::string &text) {
  std::fprintf(stderr, "qmcsp-admin: %s\n", text.c_str());
  return kExitFailed;
}

int parse(int argc, char **argv, Args *a) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) rest.emplace_back(argv[i]);
  if (rest.empty()) return usage_error("no command given");
  a->command = rest[0];
  if (a->command.rfind("-", 0) == 0) return usage_error("unknown option " + a->command + " (the command comes first)");
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const std::string &opt = rest[i];
    auto value = [&](std::string *out) -> bool {
      if (i + 1 >= rest.size()) return false;
      *out = rest[++i];
      return true;
    };
    bool ok = true;
    if (opt == "--so-pin-file") {
      ok = value(&a->so_pin_file);
    } else if (opt == "--pin-file") {
      ok = value(&a->pin_file);
    } else if (opt == "--ini") {
      ok = value(&a->ini);
    } else if (opt == "--module") {
      ok = value(&a->device.module);
      a->have_module = true;
    } else if (opt == "--token-label") {
      ok = value(&a->device.token_label);
      a->have_token = true;
    } else if (opt == "--token-uri") {
      ok = value(&a->device.token_uri);
      a->have_token = true;
    } else if (opt == "--label") {
      ok = value(&a->device.master_key_label);
      a->have_label = true;
    } else if (opt.rfind("--", 0) == 0) {
      if (opt.find("pin") != std::string::npos) {
        return usage_error("unknown option " + opt + " (PINs are read from files or the terminal only)");
      }
      return usage_error("unknown option " + opt);
    } else if (a->command == "init" && a->dir.empty()) {
      a->dir = opt;
    } else {
      return usage_error("unexpected argument '" + opt + "'");
    }
    if (!ok) return usage_error(opt + " needs a value");
  }
  return kExitOk;
}

// A PIN from its file, else from the terminal.
bool get_pin(const std::string &file, const char *prompt, bool confirm, AdminPin *pin) {
  std::string error;
  std::int32_t rc = file.empty() ? admin_prompt_pin(prompt, confirm, pin, &error)
                                 : admin_read_pin_file(file, pin, &error);
  if (rc != 0) {
    failed(error);
    return false;
  }
  return true;
}

int run_init(const Args &a) {
  if (a.dir.empty()) return usage_error("init needs a folder: qmcsp-admin init DIR");
  AdminPin so_pin;
  AdminPin user_pin;
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(so_pin);
    secure_wipe_object(user_pin);
  });
  if (!get_pin(a.so_pin_file, "Security officer PIN: ", true, &so_pin)) return kExitFailed;
  if (!get_pin(a.pin_file, "User PIN (8 characters): ", true, &user_pin)) return kExitFailed;
  AdminInitResult result;
  std::string error;
  if (admin_init_softhsm(a.dir, a.device, so_pin, user_pin, &result, &error) != 0) return failed(error);
  std::printf("# Device made in %s (token '%s', master key '%s').\n", result.dir.c_str(),
              a.device.token_label.c_str(), a.device.master_key_label.c_str());
  std::printf("export SOFTHSM2_CONF=%s\n", admin_shell_quote(result.softhsm_conf).c_str());
  std::printf("export QMCSP_CONF=%s\n", admin_shell_quote(result.ini_path).c_str());
  std::printf("# ORMVALE_PIN_FILE must name a mode-0600 file holding the 8-character user PIN.\n");
  return kExitOk;
}

int run_create_master_key(const Args &a) {
  if (!a.have_token) return usage_error("create-master-key needs --token-label or --token-uri");
  AdminPin pin;
  auto wipe = on_scope_exit([&] { secure_wipe_object(pin); });
  if (!get_pin(a.pin_file, "User PIN: ", false, &pin)) return kExitFailed;
  const std::string ini = a.ini.empty() ? std::string("qmcrypt.ini") : a.ini;
  std::string error;
  if (admin_create_master_key(a.device, pin, ini, &error) != 0) return failed(error);
  std::printf("master key '%s' generated on token '%s'; settings written to %s\n", a.device.master_key_label.c_str(),
              (a.device.token_uri.empty() ? a.device.token_label : a.device.token_uri).c_str(), ini.c_str());
  if (!admin_pin_fits_library(pin)) {
    std::printf("note: the library sends a PIN of exactly 8 printable ASCII characters; this token's PIN is not one\n");
  }
  std::printf("export QMCSP_CONF=%s\n", admin_shell_quote(ini).c_str());
  return kExitOk;
}

int run_status(const Args &a) {
  AdminDevice device = a.device;
  if (!a.have_token) {
    // The settings come from an INI file.
    if (a.have_module || a.have_label) return usage_error("--module and --label need --token-label or --token-uri (or use --ini)");
    std::string path = a.ini;
    if (path.empty()) {
      const char *env = std::getenv(kQmcspConfEnv);
      path = env != nullptr && env[0] != '\0' ? env : kQmcspDefaultConfigPath;
    }
    QmcspConfig config;
    std::string why;
    if (config_load(path, &config, &why) != kConfigOk) {
      std::printf("config: FAILED: %s\n", why.c_str());
      return kExitFailed;
    }
    std::printf("config: %s read\n", path.c_str());
    device = admin_device_of(config);
  } else if (!a.ini.empty()) {
    return usage_error("give either --ini or --token-label/--token-uri, not both");
  }
  AdminPin pin;
  auto wipe = on_scope_exit([&] { secure_wipe_object(pin); });
  bool have_pin = !a.pin_file.empty();
  if (have_pin && !get_pin(a.pin_file, "User PIN: ", false, &pin)) return kExitFailed;
  AdminStatus status;
  admin_status(device, have_pin ? &pin : nullptr, &status);
  for (const std::string &line : status.lines) std::printf("%s\n", line.c_str());
  return status.ok ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qmcsp-admin %s\n", QMCSP_ADMIN_VERSION);
    return kExitOk;
  }
  Args a;
  int rc = parse(argc, argv, &a);
  if (rc != kExitOk) return rc;
  if (a.command == "init") return run_init(a);
  if (a.command == "create-master-key") return run_create_master_key(a);
  if (a.command == "status") return run_status(a);
  return usage_error("unknown command '" + a.command + "'");
}
