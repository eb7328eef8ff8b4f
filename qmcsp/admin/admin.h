// SPDX-License-Identifier: Apache-2.0
// The steps of qmcsp-admin as functions, so that other tools (a demo that
// makes a throwaway device in a temporary folder) can call them too.
//
// Every function returns 0 on success and 1 on failure, with a one-line
// reason in *error.  PINs travel in AdminPin records that the caller wipes
// (secure_wipe_object) when done; nothing here prints or logs a PIN.
#ifndef QMCSP_ADMIN_ADMIN_H
#define QMCSP_ADMIN_ADMIN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"

constexpr const char *kAdminDefaultTokenLabel = "qmcsp";
constexpr std::size_t kAdminPinMax = 255;
// The library hands the device exactly 8 printable ASCII characters.
constexpr std::size_t kAdminLibraryPinLen = 8;

struct AdminPin {
  char text[kAdminPinMax + 1];
  std::size_t len;
};

// What a device is: the module, the token and the master key's label (the
// settings of the INI file, config.h).  The token is found by token_uri
// when it is set, else by token_label.
struct AdminDevice {
  std::string module = kQmcspDefaultModule;
  std::string token_label = kAdminDefaultTokenLabel;
  std::string token_uri;
  std::string master_key_label = kQmcspDefaultMasterKeyLabel;
};

// The device of a configuration read from an INI file.
[[nodiscard]] AdminDevice admin_device_of(const QmcspConfig &config);

struct AdminInitResult {
  std::string dir;           // absolute
  std::string softhsm_conf;  // dir/softhsm2.conf
  std::string ini_path;      // dir/qmcrypt.ini
  std::string token_uri;     // the new token's URI, with its serial
};

// Reads a PIN from the first line of a file (the line end dropped).  The
// file must be a regular file (not a symbolic link) that neither its group
// nor others may read or write, owned by the caller (file_trust.h).
[[nodiscard]] std::int32_t admin_read_pin_file(const std::string &path, AdminPin *pin, std::string *error);

// Asks for a PIN on the terminal with echo off (twice when confirm).
[[nodiscard]] std::int32_t admin_prompt_pin(const char *prompt, bool confirm, AdminPin *pin, std::string *error);

// True when the PIN is one the library can send: 8 printable ASCII bytes.
[[nodiscard]] bool admin_pin_fits_library(const AdminPin &pin);

// Creates a SoftHSM2 token in dir (created with mode 0700 when missing; it
// must not already hold a device): writes dir/softhsm2.conf with its token
// folder dir/tokens, points SOFTHSM2_CONF of this process at it,
// initialises a token labelled device.token_label with the two PINs
// through the module, generates the master key and writes dir/qmcrypt.ini
// (mode 0600) naming the token by token_uri with its serial.  device.module must be a SoftHSM2 module.  On failure what
// was created is removed again.
[[nodiscard]] std::int32_t admin_init_softhsm(const std::string &dir, const AdminDevice &device, const AdminPin &so_pin,
                                              const AdminPin &user_pin, AdminInitResult *result, std::string *error);

// The settings of the device that admin_init_softhsm made in dir again:
// dir must hold softhsm2.conf and a usable qmcrypt.ini.  result->token_uri
// is the token as the INI names it (its URI, or 'label').
[[nodiscard]] std::int32_t admin_device_env(const std::string &dir, AdminInitResult *result, std::string *error);

// Generates the master key on an existing token of any PKCS#11 module and
// writes the INI file at ini_path (mode 0600; it must not exist).  The INI
// file is created first, before the token is touched, so that a missing
// or unwritable folder strands no key; a later failure removes it again.
// A token that already holds one usable master key with the label (as
// QMCSP_Init finds it) gets the INI file for that key, and nothing is
// generated; any other key with the label is refused, never replaced.
struct AdminMasterKeyResult {
  std::string ini_path;   // absolute
  bool existing = false;  // the token held the key already
};
[[nodiscard]] std::int32_t admin_create_master_key(const AdminDevice &device, const AdminPin &user_pin,
                                                   const std::string &ini_path, AdminMasterKeyResult *result,
                                                   std::string *error);

// What status finds, one line per step, and whether every step checked
// passed; a step that failed reads "STEP: FAILED: why" (qmcsp-admin prints
// those on standard error).  Without a PIN the master key (a private
// object) is not looked for.
struct AdminStatus {
  std::vector<std::string> lines;
  bool ok = false;
};
void admin_status(const AdminDevice &device, const AdminPin *user_pin, AdminStatus *status);

// Writes the INI file for device at path: created anew (never over an
// existing file) with mode 0600.
[[nodiscard]] std::int32_t admin_write_ini(const std::string &path, const AdminDevice &device, std::string *error);

// The text quoted for a POSIX shell ('...').
[[nodiscard]] std::string admin_shell_quote(const std::string &text);

#endif
