// SPDX-License-Identifier: Apache-2.0
// What the files of qmcsp-admin share beside admin.h: the failure helper,
// the checks of settings and PINs, the file writer, and a module with one
// logged-in session on a token.
#ifndef QMCSP_ADMIN_ADMIN_INTERNAL_H
#define QMCSP_ADMIN_ADMIN_INTERNAL_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include "admin.h"
#include "p11.h"

// Sets *error (when not null) to text and returns 1.
std::int32_t admin_fail(std::string *error, const std::string &text);

// The folder a new device is made in: created with mode 0700 when missing
// (*made_dir then true, for the caller to remove on failure), else it must
// be a folder; *root is its absolute, resolved path.
std::int32_t admin_device_folder(const std::string &dir, std::string *root, bool *made_dir, std::string *error);

// Fails when the folder root already holds one of paths (the files of a
// device made before, which a new one must not replace).
std::int32_t admin_folder_is_free(const std::string &root, std::initializer_list<std::string> paths,
                                  std::string *error);

// What a failed init removes: its files, then its folders with all they
// hold, then root when made_dir says the init created it.  Errors are
// ignored: the init's own failure is the one reported.
void admin_remove_made(std::initializer_list<std::string> files, std::initializer_list<std::string> trees,
                       const std::string &root, bool made_dir) noexcept;

// The settings of the device as the INI file holds them.
[[nodiscard]] QMCSP_CONFIG admin_config_of(const ADMIN_DEVICE &d);

// The token name p11_find_token takes for the device.
[[nodiscard]] inline TOKEN_NAME admin_token_name(const ADMIN_DEVICE &d) {
  return TOKEN_NAME{d.token_label, d.token_uri};
}

// Loads and initialises the device's module with the device's
// initialisation string (config_module_init_args).
[[nodiscard]] std::int32_t admin_open_module(const ADMIN_DEVICE &d, P11_MODULE *m, std::string *why);

// The labels and the module path as config_parse will read them back.
[[nodiscard]] std::int32_t admin_check_device(const ADMIN_DEVICE &d, std::string *error);

// A PIN SoftHSM2 takes (4 to 255 bytes, no NUL); what names it in the error.
[[nodiscard]] std::int32_t admin_check_pin(const ADMIN_PIN &pin, const char *what, std::string *error);

// The PIN as PKCS#11 takes it (the functions do not write through it).
CK_UTF8CHAR_PTR admin_pin_ptr(const ADMIN_PIN &pin);

// Creates path anew (never over an existing file) with mode 0600 and
// writes text to it; a failed write removes the file again.
[[nodiscard]] std::int32_t admin_write_new_file(const std::string &path, const std::string &text, std::string *error);

// Writes text to fd, a file just created at path, sets its mode to 0600 and
// closes fd; a failed write removes the file again.
[[nodiscard]] std::int32_t admin_fill_new_file(int fd, const std::string &path, const std::string &text,
                                               std::string *error);

// Open module and one logged-in read-write session, closed on every path
// by admin_close_token.
struct ADMIN_OPENED {
  P11_MODULE module;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  bool logged_in = false;
};
[[nodiscard]] std::int32_t admin_open_token(const ADMIN_DEVICE &d, const ADMIN_PIN &user_pin, ADMIN_OPENED *o,
                                            std::string *error);
void admin_close_token(ADMIN_OPENED *o);

// Generates the master key on the device's token and reads it back as the
// library finds it.  A key with its label there already is refused, unless
// used_existing is given and the key is one the library can use (one
// sensitive, non-extractable AES-128 key): then nothing is generated and
// *used_existing is set.
[[nodiscard]] std::int32_t admin_make_master_key(const ADMIN_DEVICE &d, const ADMIN_PIN &user_pin, std::string *error,
                                                 bool *used_existing = nullptr);

// What is wrong with the device's store, or empty when nothing is seen: an
// NSS database file missing or empty; a SoftHSM2 token.object missing or
// empty, or (given the loaded module) a token folder that reads as not
// initialised.
[[nodiscard]] std::string admin_store_damage(const ADMIN_DEVICE &d, const P11_MODULE *m);

#endif
