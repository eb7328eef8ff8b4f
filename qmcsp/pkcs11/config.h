// SPDX-License-Identifier: Apache-2.0
// The stand-in's configuration: which PKCS#11 module to load, which token
// to use and the label of the master key on it.
//
//   [pkcs11]
//   module = /usr/lib/softhsm/libsofthsm2.so   (this default; see below)
//   token_label = qmcsp                        (1 to 32 bytes), or
//   token_uri = pkcs11:token=qmcsp;serial=...  (RFC 7512, token_uri.h)
//   master_key_label = qmcsp-master-key        (this default)
//   nss_db = /var/lib/qmcsp/nssdb              (optional; see below)
//
// The module is an absolute path, or a name: p11-kit-proxy, or a module
// registered with p11-kit (the name of its .module file, which
// module_registry.h reads).  Either way the module file is opened, checked
// with the way to it and loaded by p11.h.  Exactly one of token_label and
// token_uri names the token.
//
// nss_db names the folder of a software token's SQLite database (the
// module being NSS softoken): the module is then initialised with
// configdir='sql:FOLDER' in CK_C_INITIALIZE_ARGS.pReserved.  The folder is
// an absolute path of printable ASCII without quotes or backslashes, so
// that it cannot change the meaning of that parameter string.
//
// Other sections are ignored; an unknown key in [pkcs11] makes the file
// malformed, so that a misspelt setting is not silently dropped.
//
// The library that calls QMCSP_Init was built for Windows and passes a
// fixed Windows path.  On POSIX such a path (a drive letter or a backslash)
// stands for the file named by QMCSP_CONF, else /etc/qmcsp/qmcrypt.ini.
#ifndef QMCSP_PKCS11_CONFIG_H
#define QMCSP_PKCS11_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr const char *QMCSP_DEFAULT_MODULE = "/usr/lib/softhsm/libsofthsm2.so";
// NSS softoken, found at build time (the module of the devices that
// qmcsp-admin init makes).
constexpr const char *QMCSP_NSS_MODULE = QMCSP_NSS_SOFTOKN_MODULE;
// The token of an NSS database, as its module labels it.
constexpr const char *QMCSP_NSS_TOKEN_LABEL = "NSS Certificate DB";
constexpr const char *QMCSP_DEFAULT_CONFIG_PATH = "/etc/qmcsp/qmcrypt.ini";
constexpr const char *QMCSP_DEFAULT_MASTER_KEY_LABEL = "qmcsp-master-key";
constexpr const char *QMCSP_CONF_ENV = "QMCSP_CONF";

constexpr std::size_t QMCSP_MAX_CONFIG_BYTES = std::size_t{64} * 1024;
constexpr std::size_t QMCSP_TOKEN_LABEL_MAX = 32;  // CK_TOKEN_INFO.label
constexpr std::size_t QMCSP_KEY_LABEL_MAX = 128;

struct QMCSP_CONFIG {
  std::string module = QMCSP_DEFAULT_MODULE;
  std::string token_label;  // one of these two is set
  std::string token_uri;
  std::string master_key_label = QMCSP_DEFAULT_MASTER_KEY_LABEL;
  std::string nss_db;  // empty: the module takes no initialisation string
};

constexpr std::int32_t CONFIG_OK = 0;
constexpr std::int32_t CONFIG_UNREADABLE = 1;  // missing, unreadable or too large
constexpr std::int32_t CONFIG_MALFORMED = 2;   // bad syntax, unknown key, bad value
constexpr std::int32_t CONFIG_UNTRUSTED = 3;   // others may write it or a folder on the way, or a stranger owns one

// True when the module setting is a name for p11-kit rather than a path:
// letters, digits, '-' and '_' only.
[[nodiscard]] bool config_module_is_name(std::string_view module);

// True for a path written for Windows: "X:..." or any backslash.
[[nodiscard]] bool config_path_is_windows(std::string_view path);

// The file to read for the path given to QMCSP_Init; env_conf is the value
// of QMCSP_CONF (null or empty when unset), read with secure_getenv so that
// a set-user-ID host never takes it from its caller.
[[nodiscard]] std::string config_resolve_path(std::string_view given, const char *env_conf);

// Reads the settings from INI text.  *why (when not null) gets a one-line
// reason on failure.
[[nodiscard]] std::int32_t config_parse(std::string_view text, QMCSP_CONFIG *out, std::string *why);

// Reads and parses the file at path, opened once by file_open_trusted: the
// file must pass the setting rule of file_trust.h (no write access for
// group and others, owned by the caller or root) and so must every folder
// on the way to it (CONFIG_UNTRUSTED); a file or folder that is not there
// or cannot be searched is CONFIG_UNREADABLE.
[[nodiscard]] std::int32_t config_load(const std::string &path, QMCSP_CONFIG *out, std::string *why);

// True when folder may stand in the NSS initialisation string: absolute,
// printable ASCII, no quote and no backslash.
[[nodiscard]] bool config_nss_db_ok(std::string_view folder);

// The string C_Initialize gets in pReserved for the settings: empty without
// nss_db, else the NSS softoken parameters for that database.
[[nodiscard]] std::string config_module_init_args(const QMCSP_CONFIG &config);

// The INI text for the settings, as config_parse reads it back.
[[nodiscard]] std::string config_format(const QMCSP_CONFIG &config);

#endif
