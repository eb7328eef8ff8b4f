// SPDX-License-Identifier: Apache-2.0
#include "p11.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "config.h"
#include "file_trust.h"
#include "module_registry.h"
#include "status.h"
#include "token_uri.h"

namespace {

// Lets a caller set the reason and return the status in one statement. why may be null, and the
// text is then dropped.
std::int32_t fail(std::string *why, std::int32_t status, const std::string &text) {
  if (why != nullptr) *why = text;
  return status;
}

}  // namespace

std::string p11_rv_name(CK_RV rv) {
  struct RV_NAME {
    CK_RV rv;
    const char *name;
  };
  static constexpr RV_NAME NAMES[] = {
      {CKR_OK, "CKR_OK"},
      {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
      {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
      {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
      {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
      {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
      {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
      {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
      {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
      {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
      {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
      {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
      {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
      {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
      {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
      {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
      {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
      {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
      {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
      {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
      {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
      {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
      {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
      {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
      {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
      {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
      {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
      {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
      {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
      {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
      {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
      {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
  };
  // A linear search is enough for a table used to build messages. A code not in the table falls
  // through to the hexadecimal form, at least eight digits wide.
  for (const RV_NAME &n : NAMES) {
    if (n.rv == rv) return n.name;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "CKR 0x%08lx", static_cast<unsigned long>(rv));
  return buf;
}

void p11_label_field(std::string_view label, CK_UTF8CHAR out[32]) {
  // The field is padded with blanks and has no terminating NUL: "abc" becomes three letters and 29
  // spaces. A longer label is cut at 32 bytes, not characters.
  std::memset(out, ' ', 32);
  std::memcpy(out, label.data(), label.size() < 32 ? label.size() : 32);
}

std::string p11_label_text(const CK_UTF8CHAR field[32]) {
  // Strips the padding from the end only, NULs as well as blanks; spaces at the start or inside
  // stay part of the label. A field of nothing but padding gives an empty string.
  std::size_t n = 32;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return std::string(reinterpret_cast<const char *>(field), n);
}

namespace {

// dlsym on a handle also searches the libraries the object depends on: a
// library that is no module but links libp11-kit would hand out p11-kit's
// own proxy.  The symbol must be the object's own.
bool defined_in(void *dl, void *symbol) {
  // The handle's own link map names the file it was loaded from, and dladdr names the file that
  // holds the symbol's address. Equal names mean the object defines the symbol itself. Note the
  // opposite conventions: dlinfo returns 0 on success, dladdr 0 on failure.
  link_map *lm = nullptr;
  Dl_info info;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr || dladdr(symbol, &info) == 0) return false;
  return info.dli_fname != nullptr && lm->l_name != nullptr && std::strcmp(info.dli_fname, lm->l_name) == 0;
}

// The descriptors of the module files loaded by their /proc/self/fd name.
// The loader remembers an object by every name it was opened by, and keeps
// the name while anyone in the process holds the object: were the
// descriptor closed, its number could later stand for another file, and
// dlopen of that name would hand back the old object.  So the first
// descriptor of each module file stays open for the life of the process
// (one per file), and a later load of the same file uses its name.
struct KEPT_DESCRIPTOR {
  // Device and inode together identify the file whatever path it was opened by, so two paths to
  // one file share an entry.
  dev_t dev;
  ino_t ino;
  int fd;
};
// Guards g_kept. load_name holds it from the search to the insertion, so two threads loading the
// same file cannot both add an entry.
std::mutex g_kept_lock;
std::vector<KEPT_DESCRIPTOR> g_kept;

std::string proc_fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The name to dlopen the opened file by: its /proc/self/fd name, or the
// checked resolved path where /proc is not mounted.
std::string load_name(const TRUSTED_FILE &file) {
  const struct stat &st = file.status();
  std::lock_guard<std::mutex> lock(g_kept_lock);
  for (const KEPT_DESCRIPTOR &k : g_kept) {
    // A file seen before gets the name of its first descriptor, so the loader recognises the
    // object instead of mapping it under a second name.
    if (k.dev == st.st_dev && k.ino == st.st_ino) {
      return proc_fd_name(k.fd);
    }
  }
  struct stat via_proc;
  // Proves that the /proc name leads to the very file that was opened and checked. When it cannot
  // be followed or leads elsewhere, the resolved path is used.
  if (stat(proc_fd_name(file.fd()).c_str(), &via_proc) != 0 || via_proc.st_dev != st.st_dev ||
      via_proc.st_ino != st.st_ino) {
    return file.resolved();
  }
  // A duplicate is kept because the caller's TRUSTED_FILE has its own lifetime, while this
  // descriptor must stay open after it. The close-on-exec flag keeps it out of programs the host
  // starts. With no descriptor to spare, the resolved path serves instead.
  const int fd = fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return file.resolved();
  g_kept.push_back({st.st_dev, st.st_ino, fd});
  return proc_fd_name(fd);
}

}  // namespace

// Loads the file and fetches its function list but does not call C_Initialize, so the caller must
// do that before other module functions. On success the caller owns the handle in m->dl; on
// failure m is left empty.
std::int32_t p11_load_module(const TRUSTED_FILE &file, const std::string &shown, P11_MODULE *m, std::string *why) {
  *m = P11_MODULE{};
  const std::string name = load_name(file);
  // RTLD_NOW resolves every function symbol here, so an unresolved one fails with a message now
  // and not in the middle of a later call. RTLD_LOCAL keeps the module's symbols from serving
  // libraries loaded after it.
  void *dl = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    // dlerror may return null, which must not reach the string concatenation.
    const char *err = dlerror();
    return fail(why, QMCSP_MODULE_FAILED, std::string("cannot load ") + shown + ": " + (err ? err : "unknown error"));
  }
  CK_FUNCTION_LIST_PTR fl = nullptr;
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"));
  // The order matters: the symbol has to exist and be the object's own before it is called, so a
  // function found in a dependency is never run.
  if (get_list == nullptr || !defined_in(dl, reinterpret_cast<void *>(get_list)) || get_list(&fl) != CKR_OK ||
      fl == nullptr) {
    // Nothing has been stored in m yet, so the handle would be lost if it were not released here.
    dlclose(dl);
    return fail(why, QMCSP_MODULE_FAILED, shown + " is not a PKCS#11 module (no C_GetFunctionList)");
  }
  m->dl = dl;
  m->fl = fl;
  return QMCSP_OK;
}

namespace {

// Opens and checks the module file and loads it (not yet initialised).
std::int32_t load_module_file(const std::string &path, P11_MODULE *m, std::string *why) {
  TRUSTED_FILE file;
  std::string reason;
  // A missing file and a refused one return the same status; only the text in why tells them
  // apart.
  switch (file_open_trusted(path, FILE_TRUST::SETTING, &file, &reason)) {
    case TRUST_OPEN::OK: break;
    case TRUST_OPEN::MISSING: return fail(why, QMCSP_MODULE_FAILED, "cannot load " + reason);
    case TRUST_OPEN::REFUSED: return fail(why, QMCSP_MODULE_FAILED, "not loading the module " + reason);
  }
  return p11_load_module(file, path, m, why);
}

}  // namespace

// Turns the configured value into a file, loads it, initialises the module and only then fills m.
// An m left empty by a failure may still be passed to p11_close_module, which does nothing with
// null members.
std::int32_t p11_open_module(const std::string &path, P11_MODULE *m, std::string *why, const std::string &init_args) {
  *m = P11_MODULE{};
  // p11-kit's proxy is a module file of its own (p11-kit refuses to load
  // it as a registered module): the tokens of every registered module.
  std::string file = path == "p11-kit-proxy" ? std::string(QMCSP_P11KIT_PROXY_MODULE) : path;
  // Three forms are accepted: the proxy's fixed name, a name registered with p11-kit, and an
  // absolute path. The registry lookup replaces file with the path it finds.
  if (config_module_is_name(file)) {
    std::string reason;
    if (!module_registry_find(module_registry_here(), path, &file, &reason)) {
      return fail(why, QMCSP_MODULE_FAILED, reason);
    }
  } else if (file.empty() || file.front() != '/') {
    // An absolute path only: a bare file name would be looked up along the
    // loader's search path, which the environment can steer.
    return fail(why, QMCSP_MODULE_FAILED, "module path '" + file + "' is not absolute");
  }
  // Kept in a local so that m stays empty until C_Initialize has succeeded.
  P11_MODULE loaded;
  if (std::int32_t rc = load_module_file(file, &loaded, why); rc != QMCSP_OK) return rc;
  void *dl = loaded.dl;
  CK_FUNCTION_LIST_PTR fl = loaded.fl;
  auto unload = [&] { dlclose(dl); };
  CK_C_INITIALIZE_ARGS args;
  std::memset(&args, 0, sizeof args);
  // Tells the module that it may be called from several threads and can use the system's own
  // locks; the mutex callbacks stay null from the memset.
  args.flags = CKF_OS_LOCKING_OK;
  // The module reads the string and does not keep the pointer.
  if (!init_args.empty()) args.pReserved = const_cast<char *>(init_args.c_str());
  CK_RV rv = fl->C_Initialize(&args);
  // PKCS#11 is initialised once for a process, so another user of the same module may have done it
  // already. That is no failure, but it decides below who finalises.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    unload();
    return fail(why, QMCSP_MODULE_FAILED,
                path + ": C_Initialize failed: " + p11_rv_name(rv) +
                    (init_args.empty() ? std::string() : " (its database does not open: " + init_args + ")"));
  }

  m->dl = dl;
  m->fl = fl;
  // Only the caller whose C_Initialize returned CKR_OK may finalise; with
  // CKR_CRYPTOKI_ALREADY_INITIALIZED this is false.
  m->initialised_here = rv == CKR_OK;
  // A module started with an initialisation string is finalised as usual on closing but stays
  // mapped.
  m->keep_loaded = !init_args.empty();
  return QMCSP_OK;
}

void p11_close_module(P11_MODULE *m) {
  // C_Finalize comes before dlclose because its code and the function list lie in the module. It
  // is skipped when someone else initialised the module, since it would end their sessions too.
  if (m->fl != nullptr && m->initialised_here) m->fl->C_Finalize(nullptr);
  if (m->dl != nullptr && !m->keep_loaded) dlclose(m->dl);
  *m = P11_MODULE{};
}

std::int32_t p11_find_token(const P11_MODULE &m, const TOKEN_NAME &name, CK_SLOT_ID *slot, std::string *why) {
  // The first call, with a null list, only asks for the number of slots that hold a token; the
  // second fetches their identifiers.
  CK_ULONG count = 0;
  CK_RV rv = m.fl->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return fail(why, QMCSP_DEVICE_FAILED, "C_GetSlotList failed: " + p11_rv_name(rv));
  // The URI takes precedence when both it and a label are given; the label is then not compared.
  const bool by_uri = !name.uri.empty();
  const std::string wanted(by_uri ? name.uri : name.label);
  if (count == 0) return fail(why, QMCSP_NO_TOKEN, "no token is present");
  CK_SLOT_ID slots[256];
  // count also tells the module how much room slots has, so it must not exceed the array.
  if (count > 256) count = 256;
  rv = m.fl->C_GetSlotList(CK_TRUE, slots, &count);
  if (rv != CKR_OK) return fail(why, QMCSP_DEVICE_FAILED, "C_GetSlotList failed: " + p11_rv_name(rv));
  CK_INFO module_info;
  // Only URI matching needs the module's own details, so a label search does not depend on
  // C_GetInfo. module_info stays unset in that case and is not read.
  if (by_uri && (rv = m.fl->C_GetInfo(&module_info)) != CKR_OK) {
    return fail(why, QMCSP_DEVICE_FAILED, "C_GetInfo failed: " + p11_rv_name(rv));
  }
  std::size_t found = 0;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    // A slot that cannot be read, for example because its token was just pulled out, is passed
    // over so that it does not hide the others.
    if (m.fl->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
    if (by_uri) {
      CK_SLOT_INFO slot_info;
      if (m.fl->C_GetSlotInfo(slots[i], &slot_info) != CKR_OK) continue;
      if (!token_uri_matches(wanted, module_info, slots[i], slot_info, info)) continue;
    } else if (p11_label_text(info.label) != wanted) {
      continue;
    }
    *slot = slots[i];
    // The loop goes on after a match in order to notice a second one. *slot then holds the last
    // match, so it means something only when QMCSP_OK is returned.
    ++found;
  }
  const std::string what = by_uri ? "matches token_uri '" + wanted + "'" : "labelled '" + wanted + "'";
  if (found == 0) return fail(why, QMCSP_NO_TOKEN, "no token " + what);
  // Two tokens with the same label cannot be told apart here, and picking one would make the
  // result depend on slot order.
  if (found > 1) return fail(why, QMCSP_NO_TOKEN, "more than one token " + what);
  return QMCSP_OK;
}

std::string p11_token_uri(const P11_MODULE &m, CK_SLOT_ID slot) {
  CK_TOKEN_INFO info;
  // An empty string stands for a token that could not be read.
  if (m.fl->C_GetTokenInfo(slot, &info) != CKR_OK) return "";
  return token_uri_format(info);
}

namespace {

// Up to two token secret keys with the label.
std::int32_t find_secret_keys(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                              CK_OBJECT_HANDLE found[2], CK_ULONG *n, std::string *why) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE;
  // A copy, because the attribute's value pointer is not const. It holds the label as given,
  // without the blank padding that token labels have.
  std::string text(label);
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_LABEL, text.data(), text.size()},
  };
  CK_RV rv = fl->C_FindObjectsInit(s, tmpl, 3);
  if (rv != CKR_OK) return fail(why, QMCSP_DEVICE_FAILED, "C_FindObjectsInit failed: " + p11_rv_name(rv));
  *n = 0;
  // Two handles are enough to tell none, one and several apart.
  rv = fl->C_FindObjects(s, found, 2, n);
  // Ends the search before rv is looked at: a search left active would make the next
  // C_FindObjectsInit on this session fail with CKR_OPERATION_ACTIVE.
  fl->C_FindObjectsFinal(s);
  if (rv != CKR_OK) return fail(why, QMCSP_DEVICE_FAILED, "C_FindObjects failed: " + p11_rv_name(rv));
  return QMCSP_OK;
}

}  // namespace

std::int32_t p11_count_secret_keys(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                   CK_ULONG *count, std::string *why) {
  // The handles are dropped and only the number is passed on. It stops at 2, so 2 means two or
  // more.
  CK_OBJECT_HANDLE found[2] = {0, 0};
  return find_secret_keys(fl, s, label, found, count, why);
}

std::int32_t p11_find_master_key(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                 CK_OBJECT_HANDLE *key, std::string *why, MASTER_KEY_ATTRIBUTES *attrs) {
  std::string text(label);
  CK_OBJECT_HANDLE found[2] = {0, 0};
  CK_ULONG n = 0;
  // Finding the key is not enough: it must be the only one with its label, and its attributes must
  // pass the checks below before the handle is given out.
  std::int32_t rc = find_secret_keys(fl, s, label, found, &n, why);
  if (rc != QMCSP_OK) return rc;
  if (n == 0) return fail(why, QMCSP_NO_MASTER_KEY, "no secret key labelled '" + text + "' on the token");
  if (n > 1) return fail(why, QMCSP_NO_MASTER_KEY, "more than one secret key labelled '" + text + "'");

  CK_RV rv = CKR_OK;
  CK_KEY_TYPE type = 0;
  CK_ULONG value_len = 0;
  // The starting values are the ones that fail the checks, so an attribute the module leaves
  // unwritten counts against the key.
  CK_BBOOL can_encrypt = CK_FALSE;
  CK_BBOOL can_decrypt = CK_FALSE;
  CK_BBOOL sensitive = CK_FALSE;
  CK_BBOOL extractable = CK_TRUE;
  CK_ATTRIBUTE want[] = {
      {CKA_KEY_TYPE, &type, sizeof type},
      {CKA_VALUE_LEN, &value_len, sizeof value_len},
      {CKA_ENCRYPT, &can_encrypt, sizeof can_encrypt},
      {CKA_DECRYPT, &can_decrypt, sizeof can_decrypt},
      {CKA_SENSITIVE, &sensitive, sizeof sensitive},
      {CKA_EXTRACTABLE, &extractable, sizeof extractable},
  };
  // All six are read in one call, and one that the module cannot supply fails the whole read.
  rv = fl->C_GetAttributeValue(s, found[0], want, sizeof want / sizeof want[0]);
  if (rv != CKR_OK)
    return fail(why, QMCSP_DEVICE_FAILED, "reading the master key's attributes failed: " + p11_rv_name(rv));
  // Filled before the checks, so the caller can report the attributes of a key that is then
  // refused. On the earlier returns attrs is left untouched.
  if (attrs != nullptr) {
    attrs->read = true;
    attrs->sensitive = sensitive == CK_TRUE;
    attrs->extractable = extractable != CK_FALSE;
  }
  // The length is in bytes: 16 for AES-128. Both directions are required because the master-key
  // cipher uses one handle for enciphering and deciphering.
  if (type != CKK_AES || value_len != 16 || can_encrypt != CK_TRUE || can_decrypt != CK_TRUE) {
    return fail(why, QMCSP_NO_MASTER_KEY,
                "the key labelled '" + text + "' is not an AES-128 key for enciphering and deciphering");
  }
  // A key whose value may be read out is no master key: whoever reads it
  // opens every envelope without the token.
  if (sensitive != CK_TRUE || extractable != CK_FALSE) {
    // When both conditions fail, the message names only the missing sensitivity.
    return fail(why, QMCSP_NO_MASTER_KEY,
                "the key labelled '" + text + "' is " +
                    (sensitive != CK_TRUE ? std::string("not sensitive") : std::string("extractable")) +
                    "; a master key must be sensitive and never extractable");
  }
  *key = found[0];
  return QMCSP_OK;
}

// Does not look for a key that already has the label. A second one would make p11_find_master_key
// refuse both, so p11_count_secret_keys has to be asked first.
std::int32_t p11_generate_master_key(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                     CK_OBJECT_HANDLE *key, std::string *why) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_ULONG value_len = 16;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  std::string text(label);
  // The key must satisfy what p11_find_master_key demands. CKA_TOKEN makes it outlast the session,
  // and CKA_PRIVATE hides it until the user has logged in. The usages set to no confine it to
  // enciphering and deciphering; wrapping, for one, would let it carry other keys off the token.
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_KEY_TYPE, &type, sizeof type},
      {CKA_VALUE_LEN, &value_len, sizeof value_len},
      {CKA_LABEL, text.data(), text.size()},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_ENCRYPT, &yes, sizeof yes},
      {CKA_DECRYPT, &yes, sizeof yes},
      {CKA_WRAP, &no, sizeof no},
      {CKA_UNWRAP, &no, sizeof no},
      {CKA_SIGN, &no, sizeof no},
      {CKA_VERIFY, &no, sizeof no},
      {CKA_DERIVE, &no, sizeof no},
  };
  // The mechanism takes no parameter; the key's size comes from CKA_VALUE_LEN in the template.
  CK_MECHANISM mech = {CKM_AES_KEY_GEN, nullptr, 0};
  CK_RV rv = fl->C_GenerateKey(s, &mech, tmpl, sizeof tmpl / sizeof tmpl[0], key);
  if (rv != CKR_OK) return fail(why, QMCSP_DEVICE_FAILED, "generating the master key failed: " + p11_rv_name(rv));
  return QMCSP_OK;
}
