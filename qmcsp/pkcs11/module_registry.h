// SPDX-License-Identifier: Apache-2.0
// The file of a module registered with p11-kit, found by its name without
// loading any registered module (p11-kit's own loader starts every one of
// them, and so runs the code of each before the named one could be checked).
//
// p11-kit registers a module NAME with a file NAME.module of "key: value"
// lines ('#' starts a comment line) in one of its folders; the first folder
// that has the file decides, in this order:
//   - the user's ~/.config/pkcs11/modules (HOME read with secure_getenv,
//     so never in a set-user-ID or set-group-ID host; never for root, as
//     p11-kit does), unless the system's pkcs11.conf says
//     "user-config: none";
//   - the system folder and then the package folder, unless the system's
//     pkcs11.conf says "user-config: only".
// Of the .module file: "module:" names the module file (a relative name is
// in p11-kit's module folder; an empty value disables the module),
// "enable-in:"/"disable-in:" list the programs (base names, separated by
// commas or spaces) it is loaded in or not, and "remote:" (a module run
// elsewhere) is refused.  pkcs11.conf and the .module file must pass the
// setting rule with their folders (file_trust.h); the module file is
// checked when it is loaded.
#ifndef QMCSP_PKCS11_MODULE_REGISTRY_H
#define QMCSP_PKCS11_MODULE_REGISTRY_H

#include <string>
#include <string_view>
#include <vector>

struct MODULE_REGISTRY {
  std::string system_config;                // the system's pkcs11.conf (need not exist)
  std::string user_modules;                 // empty: no user configuration
  std::vector<std::string> system_modules;  // the system folders, then the package folder
  std::string module_path;                  // the folder of relative module: values
  std::string program;                      // this program's base name, for enable-in/disable-in
};

// This host's folders as p11-kit was configured (pkg-config at build time),
// the user's folder under HOME and this program's name.
[[nodiscard]] MODULE_REGISTRY module_registry_here();

// The module file registered as name.  False, with *why saying what is
// missing or which file breaks which rule, when there is none to load.
[[nodiscard]] bool module_registry_find(const MODULE_REGISTRY &registry, std::string_view name, std::string *file,
                                        std::string *why);

#endif
