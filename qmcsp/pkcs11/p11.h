// SPDX-License-Identifier: Apache-2.0
// Loading a PKCS#11 module and the token-side steps that both the device
// library stand-in and its admin tool need: finding a token by label or by
// URI, and finding or generating the master key.
//
// A module is loaded with dlopen and reached only through the function
// list that its C_GetFunctionList returns; nothing of it is linked at build
// time.  It is given by absolute path, or by name (config.h): p11-kit-proxy
// (p11-kit's proxy module, a path fixed at build time), or a module
// registered with p11-kit, whose file module_registry.h finds without
// loading any other module.  The module file is opened and checked with the
// way to it (file_open_trusted) and that very file is loaded, by its
// /proc/self/fd name (the resolved path where /proc is not mounted): a
// module that finds its dependencies through $ORIGIN cannot be loaded so.
#ifndef QMCSP_PKCS11_P11_H
#define QMCSP_PKCS11_P11_H

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "file_trust.h"

struct P11_MODULE {
  void *dl = nullptr;  // from dlopen
  CK_FUNCTION_LIST_PTR fl = nullptr;
  // False when the module had already been initialised by someone else in
  // this process: then it is not ours to finalise.
  bool initialised_here = false;
  // Not unloaded by p11_close_module: NSS softoken (a module given an
  // initialisation string) and the NSPR it loads keep process-wide state
  // and thread-local destructors that must outlive C_Finalize.
  bool keep_loaded = false;
};

// Loads and initialises the module at the absolute path, or the module
// registered with p11-kit by the name.  init_args, when not empty, goes to
// C_Initialize in CK_C_INITIALIZE_ARGS.pReserved (config_module_init_args).
// A module initialised already in this process is used as it is
// (initialised_here false): which database it opened is the caller's to
// know.  Returns QMCSP_OK, or QMCSP_MODULE_FAILED with a reason in *why
// ("not loading the module /x/y.so: folder /x is writable by others (mode
// 0777)").  Two loads of the same module file give the same function list.
[[nodiscard]] std::int32_t p11_open_module(const std::string &path, P11_MODULE *m, std::string *why,
                                           const std::string &init_args = {});

// The step of p11_open_module after the check: loads the opened file
// itself (not initialised; p11_close_module unloads it).  shown names it
// in messages.  The loader keeps one descriptor of each module file it has
// loaded open for the life of the process, so that the /proc/self/fd name
// it was loaded by never comes to stand for another file.
[[nodiscard]] std::int32_t p11_load_module(const TRUSTED_FILE &file, const std::string &shown, P11_MODULE *m,
                                           std::string *why);

// Finalises (when initialised here) and unloads (unless keep_loaded); the
// record is reset.
void p11_close_module(P11_MODULE *m);

// The name of a PKCS#11 return value ("CKR_PIN_INCORRECT"), or its hex value.
[[nodiscard]] std::string p11_rv_name(CK_RV rv);

// A label as the 32 space-padded bytes of CK_TOKEN_INFO, and back (trailing
// spaces and NULs dropped).
void p11_label_field(std::string_view label, CK_UTF8CHAR out[32]);
[[nodiscard]] std::string p11_label_text(const CK_UTF8CHAR field[32]);

// How a configuration names its token: by label, or by URI when uri is
// not empty.
struct TOKEN_NAME {
  std::string_view label;
  std::string_view uri;
};

// The slot of the one initialised token that the name matches.  Returns
// QMCSP_OK, QMCSP_NO_TOKEN (none, or more than one) or QMCSP_DEVICE_FAILED.
[[nodiscard]] std::int32_t p11_find_token(const P11_MODULE &m, const TOKEN_NAME &name, CK_SLOT_ID *slot,
                                          std::string *why);
[[nodiscard]] inline std::int32_t p11_find_token(const P11_MODULE &m, std::string_view label, CK_SLOT_ID *slot,
                                                 std::string *why) {
  return p11_find_token(m, TOKEN_NAME{label, {}}, slot, why);
}

// The URI of the token in slot (token_uri_format), or empty.
[[nodiscard]] std::string p11_token_uri(const P11_MODULE &m, CK_SLOT_ID slot);

// What p11_find_master_key read of the key (for qmcsp-admin status).
struct MASTER_KEY_ATTRIBUTES {
  bool read = false;  // the key was found and its attributes read
  bool sensitive = false;
  bool extractable = true;
};

// The master key: the one persistent AES secret key of 16 bytes with the
// label.  Returns QMCSP_OK, QMCSP_NO_MASTER_KEY (none, more than one, not an
// AES-128 key that may encipher and decipher, or one that is extractable
// or not sensitive: its value could leave the token) or
// QMCSP_DEVICE_FAILED.  The session must be logged in (the key is a private
// object).  *attrs (when not null) gets what was read, also on refusal.
[[nodiscard]] std::int32_t p11_find_master_key(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                               CK_OBJECT_HANDLE *key, std::string *why,
                                               MASTER_KEY_ATTRIBUTES *attrs = nullptr);

// How many token secret keys carry the label (0, 1 or 2 meaning "two or
// more").  Returns QMCSP_OK or QMCSP_DEVICE_FAILED.
[[nodiscard]] std::int32_t p11_count_secret_keys(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                                 CK_ULONG *count, std::string *why);

// Generates the master key on the token: a persistent AES-128 key that is
// sensitive, never extractable, and may only encipher and decipher.
[[nodiscard]] std::int32_t p11_generate_master_key(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                                   CK_OBJECT_HANDLE *key, std::string *why);

#endif
