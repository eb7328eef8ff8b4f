// SPDX-License-Identifier: Apache-2.0
#include "module_registry.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "config.h"
#include "file_trust.h"

namespace {

// One line of a configuration file, with both sides trimmed. Repeated keys stay in the list in
// file order.
struct REGISTRY_SETTING {
  std::string key;
  std::string value;
};

std::string_view trim(std::string_view s) {
  // The carriage return is in the set so that files with CRLF line ends read the same. The result
  // is a view into s and is valid only as long as the text behind it.
  const char *space = " \t\r";
  std::size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

// The "key: value" lines of a p11-kit configuration file, opened and
// checked.  Lines without a colon are skipped, as p11-kit does not define
// them.
bool read_settings(const TRUSTED_FILE &file, const std::string &path, std::vector<REGISTRY_SETTING> *out,
                   std::string *why) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(file.fd(), buf, sizeof buf);
    // A read interrupted by a signal is repeated; other errors end the whole lookup.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read " + path;
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk, so text grows at most one buffer past the limit before the file is
    // given up.
    if (text.size() > QMCSP_MAX_CONFIG_BYTES) {
      *why = path + " is larger than 64 KiB";
      return false;
    }
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    // A last line without a newline gives npos: substr then takes all that is left, and rest
    // becomes empty, which ends the loop.
    std::size_t end = rest.find('\n');
    std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // The first colon splits the line, so a value may hold colons itself: "module: /a:b.so" gives
    // the key "module" and the value "/a:b.so".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out->push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return true;
}

// The first line with the key wins. The pointer leads into the vector, so it must not outlive or
// be kept across a change to it. A null result means the key is absent, which callers tell apart
// from an empty value.
const REGISTRY_SETTING *find_setting(const std::vector<REGISTRY_SETTING> &settings, std::string_view key) {
  for (const REGISTRY_SETTING &s : settings) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

// True when the list (names separated by commas or spaces) holds program.
bool lists(std::string_view list, std::string_view program) {
  // Names are compared whole, so "sshd" does not match "ssh". In "ssh, gpg" the first name is 0 to
  // 3, the space at 4 gives an empty piece that is skipped, and "gpg" runs from 5 to the end at 8.
  std::size_t i = 0;
  while (i < list.size()) {
    std::size_t end = list.find_first_of(", \t", i);
    if (end == std::string_view::npos) end = list.size();
    if (end > i && list.substr(i, end - i) == program) return true;
    i = end + 1;
  }
  return false;
}

}  // namespace

MODULE_REGISTRY module_registry_here() {
  MODULE_REGISTRY r;
  r.system_config = std::string(QMCSP_P11KIT_SYSCONFDIR) + "/pkcs11/pkcs11.conf";
  for (std::string folder : {std::string(QMCSP_P11KIT_SYSCONFDIR) + "/pkcs11/modules",
                             std::string(QMCSP_P11KIT_SYSTEM_MODULES), std::string(QMCSP_P11KIT_PACKAGE_MODULES)}) {
    // The folders come from the build and may be empty or the same; each is kept once, at its
    // first place, because the order decides which file wins.
    if (!folder.empty() &&
        std::find(r.system_modules.begin(), r.system_modules.end(), folder) == r.system_modules.end()) {
      r.system_modules.push_back(std::move(folder));
    }
  }
  r.module_path = QMCSP_P11KIT_MODULE_PATH;
  // secure_getenv: a set-user-ID host never takes its caller's folder.
  // Root reads no user configuration, as p11-kit itself does not.
  const char *home = secure_getenv("HOME");
  // A relative HOME is ignored too, as it would depend on the current folder. user_modules then
  // stays empty, which module_registry_find takes as no user configuration.
  if (home != nullptr && home[0] == '/' && geteuid() != 0) {
    r.user_modules = std::string(home) + "/.config/pkcs11/modules";
  }
  r.program = program_invocation_short_name;
  return r;
}

bool module_registry_find(const MODULE_REGISTRY &registry, std::string_view name, std::string *file, std::string *why) {
  // The name becomes part of a file path below, so it is checked before any path is built.
  if (!config_module_is_name(name)) {
    *why = "'" + std::string(name) + "' is not a module name";
    return false;
  }
  bool user = !registry.user_modules.empty();
  bool system = true;
  {
    TRUSTED_FILE conf;
    std::string reason;
    // A missing file leaves the defaults standing, while a refused one ends the lookup instead of
    // falling back to them.
    switch (file_open_trusted(registry.system_config, FILE_TRUST::SETTING, &conf, &reason)) {
      case TRUST_OPEN::MISSING: break;
      case TRUST_OPEN::REFUSED: *why = "not reading p11-kit's configuration " + reason; return false;
      case TRUST_OPEN::OK: {
        std::vector<REGISTRY_SETTING> settings;
        if (!read_settings(conf, registry.system_config, &settings, why)) return false;
        // Other values, or no such key, leave both kinds of folder as they were set above.
        if (const REGISTRY_SETTING *s = find_setting(settings, "user-config")) {
          if (s->value == "none") user = false;
          if (s->value == "only") system = false;
        }
        break;
      }
    }
  }
  std::vector<std::string> folders;
  if (user) folders.push_back(registry.user_modules);
  if (system) folders.insert(folders.end(), registry.system_modules.begin(), registry.system_modules.end());

  for (const std::string &folder : folders) {
    const std::string path = folder + "/" + std::string(name) + ".module";
    TRUSTED_FILE conf;
    std::string reason;
    TRUST_OPEN found = file_open_trusted(path, FILE_TRUST::SETTING, &conf, &reason);
    // Only a missing file moves the search on. Every later problem returns at once, so a refused
    // or disabled entry in the user's folder is not replaced by a system entry of the same name.
    if (found == TRUST_OPEN::MISSING) continue;
    if (found == TRUST_OPEN::REFUSED) {
      *why = "not using the module '" + std::string(name) + "': " + reason;
      return false;
    }
    std::vector<REGISTRY_SETTING> settings;
    if (!read_settings(conf, path, &settings, why)) return false;
    const std::string where = " (" + path + ")";
    // The presence of the key is enough, even with an empty value.
    if (find_setting(settings, "remote") != nullptr) {
      *why =
          "the module '" + std::string(name) + "' is run remotely" + where + "; name the client module's path instead";
      return false;
    }
    const REGISTRY_SETTING *module = find_setting(settings, "module");
    if (module == nullptr || module->value.empty()) {
      *why = "the module '" + std::string(name) + "' names no module file" + where;
      return false;
    }
    const REGISTRY_SETTING *enable = find_setting(settings, "enable-in");
    // Without the key every program may load the module; with an empty list none may.
    if (enable != nullptr && !lists(enable->value, registry.program)) {
      *why = "the module '" + std::string(name) + "' is enabled only in " + enable->value + where;
      return false;
    }
    const REGISTRY_SETTING *disable = find_setting(settings, "disable-in");
    // Tested after enable-in, so a program named in both lists is refused.
    if (disable != nullptr && lists(disable->value, registry.program)) {
      *why = "the module '" + std::string(name) + "' is disabled in " + registry.program + where;
      return false;
    }
    *file = module->value.front() == '/' ? module->value : registry.module_path + "/" + module->value;
    return true;
  }
  *why = "no module named '" + std::string(name) + "' is registered with p11-kit";
  return false;
}
