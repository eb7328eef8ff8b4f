// SPDX-License-Identifier: Apache-2.0
// The checks every command makes of its settings, PINs and folders.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "admin_internal.h"

namespace {

// SoftHSM2 accepts PINs of 4 to 255 bytes.
constexpr std::size_t PIN_MIN = 4;

}  // namespace

// Returns 1 so that a caller can store the message and leave in one return statement; with a null
// error the text is dropped.
std::int32_t admin_fail(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
  return 1;
}

// On success *root holds the absolute path. *made_dir records whether this call created the
// folder, which is what admin_remove_made needs to know before deleting it.
std::int32_t admin_device_folder(const std::string &dir, std::string *root, bool *made_dir, std::string *error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  *made_dir = false;
  if (!fs::exists(dir, ec)) {
    // mkdir creates only the last path component, so the parent must exist already.
    if (mkdir(dir.c_str(), 0700) != 0) return admin_fail(error, "cannot create " + dir + ": " + std::strerror(errno));
    *made_dir = true;
  } else if (!fs::is_directory(dir, ec)) {
    return admin_fail(error, dir + " is not a folder");
  }
  char real[PATH_MAX];
  // realpath needs an existing path, so it runs after mkdir. It resolves symbolic links and
  // relative parts: "dev" given in /srv becomes /srv/dev.
  if (realpath(dir.c_str(), real) == nullptr)
    return admin_fail(error, "cannot resolve " + dir + ": " + std::strerror(errno));
  *root = real;
  return 0;
}

std::int32_t admin_folder_is_free(const std::string &root, std::initializer_list<std::string> paths,
                                  std::string *error) {
  std::error_code ec;
  for (const std::string &p : paths) {
    if (std::filesystem::exists(p, ec)) {
      return admin_fail(error, root + " already holds a device (" + p + "); choose another folder");
    }
  }
  return 0;
}

void admin_remove_made(std::initializer_list<std::string> files, std::initializer_list<std::string> trees,
                       const std::string &root, bool made_dir) noexcept {
  std::error_code ignored;
  for (const std::string &p : files) std::filesystem::remove(p, ignored);
  for (const std::string &p : trees) std::filesystem::remove_all(p, ignored);
  // Runs last because remove deletes a folder only when it is empty; a root that still holds
  // anything else stays.
  if (made_dir) std::filesystem::remove(root, ignored);
}

QMCSP_CONFIG admin_config_of(const ADMIN_DEVICE &d) {
  QMCSP_CONFIG c;
  c.module = d.module;
  if (d.token_uri.empty()) {
    c.token_label = d.token_label;
  } else {
    // A URI takes precedence: the label is cleared, so the two never stand side by side in the
    // result.
    c.token_label.clear();
    c.token_uri = d.token_uri;
  }
  c.master_key_label = d.master_key_label;
  c.nss_db = d.nss_db;
  return c;
}

ADMIN_DEVICE admin_device_of(const QMCSP_CONFIG &config) {
  ADMIN_DEVICE d;
  d.module = config.module;
  d.token_label = config.token_label;
  d.token_uri = config.token_uri;
  d.master_key_label = config.master_key_label;
  d.nss_db = config.nss_db;
  return d;
}

std::int32_t admin_open_module(const ADMIN_DEVICE &d, P11_MODULE *m, std::string *why) {
  return p11_open_module(d.module, m, why, config_module_init_args(admin_config_of(d)));
}

std::int32_t admin_check_device(const ADMIN_DEVICE &d, std::string *error) {
  QMCSP_CONFIG c = admin_config_of(d);
  QMCSP_CONFIG back;
  std::string why;
  // The settings must survive a round trip through their text form. If " tok" is parsed back as
  // "tok", parsing succeeds and why stays empty, yet the comparison fails, hence the fallback
  // message.
  if (config_parse(config_format(c), &back, &why) != CONFIG_OK || back.module != c.module ||
      back.token_label != c.token_label || back.token_uri != c.token_uri ||
      back.master_key_label != c.master_key_label || back.nss_db != c.nss_db) {
    return admin_fail(error, "bad settings: " + (why.empty() ? std::string("a value has surrounding spaces") : why));
  }
  return 0;
}

std::int32_t admin_check_pin(const ADMIN_PIN &pin, const char *what, std::string *error) {
  // The range test comes first, so memchr scans only a length within the limits.
  if (pin.len < PIN_MIN || pin.len > ADMIN_PIN_MAX || std::memchr(pin.text, '\0', pin.len) != nullptr) {
    return admin_fail(error, std::string(what) + " must be 4 to 255 bytes long");
  }
  return 0;
}

CK_UTF8CHAR_PTR admin_pin_ptr(const ADMIN_PIN &pin) {
  // PKCS#11 takes a non-const PIN pointer. Nothing is copied, so pin must outlive the call that
  // uses it.
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.text));
}
