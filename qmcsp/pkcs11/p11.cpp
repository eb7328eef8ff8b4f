#include "p11.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "status.h"

namespace {

std::int32_t fail(std::string *why, std::int32_t status, const std::string &text) {
  if (why != nullptr) *why = text;
  return status;
}

}  // namespace

std::string p11_rv_name(CK_RV rv) {
  struct Name {
    CK_RV rv;
    const char *name;
  };
  static constexpr Name kNames[] = {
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
  for (const Name &n : kNames) {
    if (n.rv == rv) return n.name;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "CKR 0x%08lx", static_cast<unsigned long>(rv));
  return buf;
}

void p11_label_field(std::string_view label, CK_UTF8CHAR out[32]) {
  std::memset(out, ' ', 32);
  std::memcpy(out, label.data(), label.size() < 32 ? label.size() : 32);
}

std::string p11_label_text(const CK_UTF8CHAR field[32]) {
  std::size_t n = 32;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return std::string(reinterpret_cast<const char *>(field), n);
}

std::int32_t p11_open_module(const std::string &path, P11Module *m, std::string *why) {
  *m = P11Module{};
  // An absolute path only: a bare name would be looked up along the
  // loader's search path, which the environment can steer.
  if (path.empty() || path.front() != '/') {
    return fail(why, kQmcspModuleFailed, "module path '" + path + "' is not absolute");
  }
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char *err = dlerror();
    return fail(why, kQmcspModuleFailed, std::string("cannot load ") + path + ": " + (err ? err : "unknown error"));
  }
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR fl = nullptr;
  if (get_list == nullptr || get_list(&fl) != CKR_OK || fl == nullptr) {
    dlclose(dl);
    return fail(why, kQmcspModuleFailed, path + " is not a PKCS#11 module (no C_GetFunctionList)");
  }
  CK_C_INITIALIZE_ARGS args;
  std::memset(&args, 0, sizeof args);
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = fl->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    dlclose(dl);
    return fail(why, kQmcspModuleFailed, path + ": C_Initialize failed: " + p11_rv_name(rv));
  }
  m->dl = dl;
  m->fl = fl;
  m->initialised_here = rv == CKR_OK;
  return kQmcspOk;
}

void p11_close_module(P11Module *m) {
  if (m->fl != nullptr && m->initialised_here) m->fl->C_Finalize(nullptr);
  if (m->dl != nullptr) dlclose(m->dl);
  *m = P11Module{};
}

std::int32_t p11_find_token(const P11Module &m, std::string_view label, CK_SLOT_ID *slot, std::string *why) {
  CK_ULONG count = 0;
  CK_RV rv = m.fl->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return fail(why, kQmcspDeviceFailed, "C_GetSlotList failed: " + p11_rv_name(rv));
  std::string wanted(label);
  if (count == 0) return fail(why, kQmcspNoToken, "no token is present");
  CK_SLOT_ID slots[256];
  if (count > 256) count = 256;
  rv = m.fl->C_GetSlotList(CK_TRUE, slots, &count);
  if (rv != CKR_OK) return fail(why, kQmcspDeviceFailed, "C_GetSlotList failed: " + p11_rv_name(rv));
  std::size_t found = 0;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    if (m.fl->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
    if (p11_label_text(info.label) != wanted) continue;
    *slot = slots[i];
    ++found;
  }
  if (found == 0) return fail(why, kQmcspNoToken, "no token labelled '" + wanted + "'");
  if (found > 1) return fail(why, kQmcspNoToken, "more than one token labelled '" + wanted + "'");
  return kQmcspOk;
}

namespace {

// Up to two token secret keys with the label.
std::int32_t find_secret_keys(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                              CK_OBJECT_HANDLE found[2], CK_ULONG *n, std::string *why) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE;
  std::string text(label);
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_LABEL, text.data(), text.size()},
  };
  CK_RV rv = fl->C_FindObjectsInit(s, tmpl, 3);
  if (rv != CKR_OK) return fail(why, kQmcspDeviceFailed, "C_FindObjectsInit failed: " + p11_rv_name(rv));
  *n = 0;
  rv = fl->C_FindObjects(s, found, 2, n);
  fl->C_FindObjectsFinal(s);
  if (rv != CKR_OK) return fail(why, kQmcspDeviceFailed, "C_FindObjects failed: " + p11_rv_name(rv));
  return kQmcspOk;
}

}  // namespace

std::int32_t p11_count_secret_keys(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                   CK_ULONG *count, std::string *why) {
  CK_OBJECT_HANDLE found[2] = {0, 0};
  return find_secret_keys(fl, s, label, found, count, why);
}

std::int32_t p11_find_master_key(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                 CK_OBJECT_HANDLE *key, std::string *why) {
  std::string text(label);
  CK_OBJECT_HANDLE found[2] = {0, 0};
  CK_ULONG n = 0;
  std::int32_t rc = find_secret_keys(fl, s, label, found, &n, why);
  if (rc != kQmcspOk) return rc;
  if (n == 0) return fail(why, kQmcspNoMasterKey, "no secret key labelled '" + text + "' on the token");
  if (n > 1) return fail(why, kQmcspNoMasterKey, "more than one secret key labelled '" + text + "'");

  CK_RV rv = CKR_OK;
  CK_KEY_TYPE type = 0;
  CK_ULONG value_len = 0;
  CK_BBOOL can_encrypt = CK_FALSE;
  CK_BBOOL can_decrypt = CK_FALSE;
  CK_ATTRIBUTE want[] = {
      {CKA_KEY_TYPE, &type, sizeof type},
      {CKA_VALUE_LEN, &value_len, sizeof value_len},
      {CKA_ENCRYPT, &can_encrypt, sizeof can_encrypt},
      {CKA_DECRYPT, &can_decrypt, sizeof can_decrypt},
  };
  rv = fl->C_GetAttributeValue(s, found[0], want, 4);
  if (rv != CKR_OK) return fail(why, kQmcspDeviceFailed, "reading the master key's attributes failed: " + p11_rv_name(rv));
  if (type != CKK_AES || value_len != 16 || can_encrypt != CK_TRUE || can_decrypt != CK_TRUE) {
    return fail(why, kQmcspNoMasterKey, "the key labelled '" + text + "' is not an AES-128 key for enciphering and deciphering");
  }
  *key = found[0];
  return kQmcspOk;
}

std::int32_t p11_generate_master_key(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE s, std::string_view label,
                                     CK_OBJECT_HANDLE *key, std::string *why) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_ULONG value_len = 16;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  std::string text(label);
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
  CK_MECHANISM mech = {CKM_AES_KEY_GEN, nullptr, 0};
  CK_RV rv = fl->C_GenerateKey(s, &mech, tmpl, sizeof tmpl / sizeof tmpl[0], key);
  if (rv != CKR_OK) return fail(why, kQmcspDeviceFailed, "generating the master key failed: " + p11_rv_name(rv));
  return kQmcspOk;
}
