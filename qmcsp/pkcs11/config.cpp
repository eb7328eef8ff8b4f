// SPDX-License-Identifier: Apache-2.0
#include "config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "file_trust.h"
#include "ini.h"
#include "token_uri.h"

namespace {

// Turns INI text into a QMCSP_CONFIG and back. config_load reads a file under a trust check and a
// size limit and hands the text to config_parse, which checks the entries of this one section and
// fills the output only when the whole text is accepted. config_format writes the same keys in a
// form meant for that parser. The small predicates hold the rules for single values, and
// config_module_init_args builds a quoted parameter string that relies on one of them.
constexpr const char *SECTION = "pkcs11";

// Labels go into PKCS#11 templates and into our own messages: printable
// ASCII only, so that no control character reaches either.
bool is_printable(std::string_view s) {
  // An empty text passes, so the label keys test for emptiness themselves. The space, 0x20, is
  // allowed.
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

// Returns the code so that a caller can set the reason and leave in one statement; why may be
// null.
std::int32_t malformed(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return CONFIG_MALFORMED;
}

}  // namespace

// Letters, digits, '_' and '-' only. A dot or slash fails, so softhsm2 is a name while libx.so and
// lib/x.so are not.
bool config_module_is_name(std::string_view module) {
  if (module.empty()) return false;
  for (char c : module) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A backslash anywhere or a leading drive letter decides: C:/a.ini is a Windows path, while
// /etc/a.ini and 1:/a.ini are not.
bool config_path_is_windows(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return true;
  if (path.size() >= 2 && path[1] == ':') {
    char c = path[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  return false;
}

bool config_nss_db_ok(std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || !is_printable(folder)) return false;
  // Quotes delimit the parameter's value and a backslash escapes in it.
  return folder.find_first_of("'\"\\") == std::string_view::npos;
}

// The folder goes between the quotes unescaped, so it must have passed config_nss_db_ok. For
// /d/nssdb the string begins with configdir='sql:/d/nssdb'; the sql: prefix selects NSS's SQLite
// format.
std::string config_module_init_args(const QMCSP_CONFIG &config) {
  if (config.nss_db.empty()) return "";
  return "configdir='sql:" + config.nss_db + "' certPrefix='' keyPrefix='' secmod='secmod.db' flags=''";
}

// A Windows path is not opened at all: a non-empty env_conf replaces it, otherwise the default
// path does. Other paths come back unchanged, whatever env_conf says.
std::string config_resolve_path(std::string_view given, const char *env_conf) {
  if (!config_path_is_windows(given)) return std::string(given);
  if (env_conf != nullptr && env_conf[0] != '\0') return env_conf;
  return QMCSP_DEFAULT_CONFIG_PATH;
}

// Stops at the first fault and leaves *out untouched, because the values gather in a local copy
// that is moved out at the end. A key that is left out keeps the default of QMCSP_CONFIG.
std::int32_t config_parse(std::string_view text, QMCSP_CONFIG *out, std::string *why) {
  std::vector<INI_ENTRY> entries;
  std::size_t bad_line = 0;
  if (ini_parse(text, &entries, &bad_line) != INI_OK) {
    return malformed(why, "line " + std::to_string(bad_line) + " is not a section, a key = value or a comment");
  }
  QMCSP_CONFIG config;
  bool have_section = false;
  for (const INI_ENTRY &e : entries) {
    // Other sections may hold anything the INI parser accepts; their keys are not checked.
    if (e.section != SECTION) continue;
    have_section = true;
    const std::string where = "line " + std::to_string(e.line) + ": ";
    if (e.key == "module") {
      if ((e.value.empty() || e.value.front() != '/') && !config_module_is_name(e.value)) {
        return malformed(why,
                         where + "module must be an absolute path or the name of a module registered with p11-kit");
      }
      config.module = e.value;
    } else if (e.key == "token_label") {
      if (e.value.empty() || e.value.size() > QMCSP_TOKEN_LABEL_MAX || !is_printable(e.value)) {
        return malformed(why, where + "token_label must be 1 to 32 printable ASCII characters");
      }
      config.token_label = e.value;
    } else if (e.key == "token_uri") {
      std::string bad;
      // Text that is not printable never reaches token_uri_check, so bad stays empty; the message
      // then shows dots instead of the raw bytes.
      if (!is_printable(e.value) || !token_uri_check(e.value, &bad)) {
        return malformed(why, where + "token_uri '" + (is_printable(e.value) ? e.value : std::string("...")) +
                                  "' is not a PKCS#11 token URI: " + (bad.empty() ? "not printable ASCII" : bad));
      }
      config.token_uri = e.value;
    } else if (e.key == "master_key_label") {
      if (e.value.empty() || e.value.size() > QMCSP_KEY_LABEL_MAX || !is_printable(e.value)) {
        return malformed(why, where + "master_key_label must be 1 to 128 printable ASCII characters");
      }
      config.master_key_label = e.value;
    } else if (e.key == "nss_db") {
      if (!config_nss_db_ok(e.value)) {
        return malformed(why, where +
                                  "nss_db must be an absolute folder of printable ASCII without quotes or "
                                  "backslashes");
      }
      config.nss_db = e.value;
    } else {
      // An unknown key is an error, so a misspelt setting cannot pass unnoticed.
      return malformed(why, where + "unknown key '" + e.key + "' in [pkcs11]");
    }
  }
  if (!have_section) return malformed(why, "no [pkcs11] section");
  // Together with the next check this leaves exactly one way to name the token, which readers of
  // the result count on.
  if (config.token_label.empty() && config.token_uri.empty()) {
    return malformed(why, "[pkcs11] has neither token_label nor token_uri");
  }
  if (!config.token_label.empty() && !config.token_uri.empty()) {
    return malformed(why, "[pkcs11] has both token_label and token_uri; give one");
  }
  *out = std::move(config);
  return CONFIG_OK;
}

std::int32_t config_load(const std::string &path, QMCSP_CONFIG *out, std::string *why) {
  // Opened once, with the way to it checked; the rule is checked on the
  // file that was opened, and that file is read.
  TRUSTED_FILE file;
  switch (file_open_trusted(path, FILE_TRUST::SETTING, &file, why)) {
    case TRUST_OPEN::OK: break;
    case TRUST_OPEN::MISSING:
      // The reason from file_open_trusted is kept and gets a prefix; a refused file keeps its
      // reason as it stands.
      if (why != nullptr) *why = "cannot open " + *why;
      return CONFIG_UNREADABLE;
    case TRUST_OPEN::REFUSED: return CONFIG_UNTRUSTED;
  }
  std::string text;
  bool too_large = false;
  bool read_error = false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(file.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = true;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after each piece, so the text exceeds the limit by at most one 4096-byte buffer
    // before reading stops. A file of exactly the limit passes.
    if (text.size() > QMCSP_MAX_CONFIG_BYTES) {
      too_large = true;
      break;
    }
  }
  if (too_large || read_error) {
    if (why != nullptr) *why = too_large ? path + " is larger than 64 KiB" : "cannot read " + path;
    return CONFIG_UNREADABLE;
  }
  std::int32_t rc = config_parse(text, out, why);
  // Puts the path in front of the parser's reason, giving for example "/d/qmcrypt.ini: no [pkcs11]
  // section".
  if (rc != CONFIG_OK && why != nullptr) *why = path + ": " + *why;
  return rc;
}

// Values are written as they are, without checks or escaping, so they must already satisfy the
// rules of config_parse.
std::string config_format(const QMCSP_CONFIG &config) {
  std::string s;
  s += "; Device library stand-in: the PKCS#11 module, token and master key to use.\n";
  s += "[pkcs11]\n";
  s += "module = " + config.module + "\n";
  // The URI wins when both are set, since config_parse refuses a text with both.
  if (!config.token_uri.empty()) {
    s += "token_uri = " + config.token_uri + "\n";
  } else {
    s += "token_label = " + config.token_label + "\n";
  }
  s += "master_key_label = " + config.master_key_label + "\n";
  // Left out when empty, because the parser refuses an empty nss_db value.
  if (!config.nss_db.empty()) s += "nss_db = " + config.nss_db + "\n";
  return s;
}
