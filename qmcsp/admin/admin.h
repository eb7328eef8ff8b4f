// SPDX-License-Identifier: Apache-2.0
// The steps of qmcsp-admin as functions, so that other tools (a demo that
// makes a throwaway device in a temporary folder) can call them too.
//
// Every function returns 0 on success and 1 on failure, with a one-line
// reason in *error.  PINs travel in ADMIN_PIN records that the caller wipes
// (secure_wipe_object) when done; nothing here prints or logs a PIN.
#ifndef QMCSP_ADMIN_ADMIN_H
#define QMCSP_ADMIN_ADMIN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"

constexpr const char *ADMIN_DEFAULT_TOKEN_LABEL = "qmcsp";
constexpr std::size_t ADMIN_PIN_MAX = 255;
// The library hands the device exactly 8 printable ASCII characters.
constexpr std::size_t ADMIN_LIBRARY_PIN_LEN = 8;

struct ADMIN_PIN {
  char text[ADMIN_PIN_MAX + 1];
  std::size_t len;
};

// What a device is: the module, the token and the master key's label (the
// settings of the INI file, config.h).  The token is found by token_uri
// when it is set, else by token_label.
struct ADMIN_DEVICE {
  std::string module = QMCSP_DEFAULT_MODULE;
  std::string token_label = ADMIN_DEFAULT_TOKEN_LABEL;
  std::string token_uri;
  std::string master_key_label = QMCSP_DEFAULT_MASTER_KEY_LABEL;
  std::string nss_db;  // the NSS softoken database's folder, or empty
};

// The device of a configuration read from an INI file.
[[nodiscard]] ADMIN_DEVICE admin_device_of(const QMCSP_CONFIG &config);

struct ADMIN_INIT_RESULT {
  std::string dir;           // absolute
  std::string softhsm_conf;  // dir/softhsm2.conf (SoftHSM2 only; else empty)
  std::string nss_db;        // dir/nssdb (NSS softoken only; else empty)
  std::string ini_path;      // dir/qmcrypt.ini
  std::string token_uri;     // the new token's URI, with its serial
};

// Reads a PIN from the first line of a file (the line end dropped).  The
// file must be a regular file (not a symbolic link) that neither its group
// nor others may read or write, owned by the caller (file_trust.h).
[[nodiscard]] std::int32_t admin_read_pin_file(const std::string &path, ADMIN_PIN *pin, std::string *error);

// Asks for a PIN on the terminal with echo off (twice when confirm).
[[nodiscard]] std::int32_t admin_prompt_pin(const char *prompt, bool confirm, ADMIN_PIN *pin, std::string *error);

// True when the PIN is one the library can send: 8 printable ASCII bytes.
[[nodiscard]] bool admin_pin_fits_library(const ADMIN_PIN &pin);

// Creates a SoftHSM2 token in dir (created with mode 0700 when missing; it
// must not already hold a device): writes dir/softhsm2.conf with its token
// folder dir/tokens, points SOFTHSM2_CONF of this process at it,
// initialises a token labelled device.token_label with the two PINs
// through the module, generates the master key and writes dir/qmcrypt.ini
// (mode 0600) naming the token by token_uri with its serial.  device.module must be a SoftHSM2 module.  On failure what
// was created is removed again.
[[nodiscard]] std::int32_t admin_init_softhsm(const std::string &dir, const ADMIN_DEVICE &device,
                                              const ADMIN_PIN &so_pin, const ADMIN_PIN &user_pin,
                                              ADMIN_INIT_RESULT *result, std::string *error);

// Creates an NSS softoken device in dir (created with mode 0700 when
// missing; it must not already hold a device): the database in dir/nssdb
// (mode 0700), its password set to the user PIN, the master key, and
// dir/qmcrypt.ini (mode 0600) with the module, nss_db and the token's URI.
// device.module must be NSS softoken (QMCSP_NSS_MODULE); the token's label
// is the module's own ("NSS Certificate DB") and device.token_label is not
// used.  The database takes its first password through PKCS#11 (a
// security officer login with the empty PIN, then C_InitPIN); certutil
// -N is the fallback.  On failure what was created is removed again.
[[nodiscard]] std::int32_t admin_init_nss(const std::string &dir, const ADMIN_DEVICE &device, const ADMIN_PIN &user_pin,
                                          ADMIN_INIT_RESULT *result, std::string *error);

// The settings of the device that admin_init_softhsm or admin_init_nss
// made in dir again: dir must hold a usable qmcrypt.ini (and softhsm2.conf
// for SoftHSM2).  result->token_uri is the token as the INI names it (its
// URI, or 'label').
[[nodiscard]] std::int32_t admin_device_env(const std::string &dir, ADMIN_INIT_RESULT *result, std::string *error);

// Generates the master key on an existing token of any PKCS#11 module and
// writes the INI file at ini_path (mode 0600; it must not exist).  The INI
// file is created first, before the token is touched, so that a missing
// or unwritable folder strands no key; a later failure removes it again.
// A token that already holds one usable master key with the label (as
// QMCSP_Init finds it) gets the INI file for that key, and nothing is
// generated; any other key with the label is refused, never replaced.
struct ADMIN_MASTER_KEY_RESULT {
  std::string ini_path;   // absolute
  bool existing = false;  // the token held the key already
};
[[nodiscard]] std::int32_t admin_create_master_key(const ADMIN_DEVICE &device, const ADMIN_PIN &user_pin,
                                                   const std::string &ini_path, ADMIN_MASTER_KEY_RESULT *result,
                                                   std::string *error);

// What a backup holds, or what a restore put back.
struct ADMIN_BACKUP_RESULT {
  std::string dir;    // the backup folder, absolute
  std::string kind;   // "nss" or "softhsm2"
  std::string store;  // the device's store folder
  std::size_t files = 0;
};

// Copies the store of the device that the INI file at ini names (empty:
// $QMCSP_CONF, else /etc/qmcsp/qmcrypt.ini) and the INI file into the new
// folder dir (mode 0700, files 0600, synced to disk), with DEVICE (what
// the device is) and MANIFEST (the SHA-256 of every file, as sha256sum -c
// reads it).  The store is the nss_db folder's files, or the token folders
// in directories.tokendir of SOFTHSM2_CONF (else SoftHSM2's default file).
// A file that changed while it was copied, or a SQLite journal present,
// makes it copy again, for a few seconds at most; a SoftHSM2 token whose
// token.object is empty is not backed up.
[[nodiscard]] std::int32_t admin_backup(const std::string &ini, const std::string &dir, ADMIN_BACKUP_RESULT *result,
                                        std::string *error);

// Checks every file of the backup in dir against MANIFEST and puts the
// store's files back in the store of the device that ini names (as for
// admin_backup), each written under a temporary name, synced and renamed
// into place, the folders synced; SQLite side files, and files the backup
// does not hold in the folders it holds, are removed (another token's
// SoftHSM2 folder is left alone).  The INI file is put back when missing
// or different.  A backup of another device (another kind, store or token)
// is refused unless force.  Processes using the device should be stopped
// first: one that holds the old files open keeps using them.
[[nodiscard]] std::int32_t admin_restore(const std::string &dir, const std::string &ini, bool force,
                                         ADMIN_BACKUP_RESULT *result, std::string *error);

// What status finds, one line per step, and whether every step checked
// passed; a step that failed reads "STEP: FAILED: why" (qmcsp-admin prints
// those on standard error).  Without a PIN the master key (a private
// object) is not looked for.
struct ADMIN_STATUS {
  std::vector<std::string> lines;
  bool ok = false;
};
void admin_status(const ADMIN_DEVICE &device, const ADMIN_PIN *user_pin, ADMIN_STATUS *status);

// Writes the INI file for device at path: created anew (never over an
// existing file) with mode 0600.
[[nodiscard]] std::int32_t admin_write_ini(const std::string &path, const ADMIN_DEVICE &device, std::string *error);

// The text quoted for a POSIX shell ('...').
[[nodiscard]] std::string admin_shell_quote(const std::string &text);

#endif
