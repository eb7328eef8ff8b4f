// SPDX-License-Identifier: Apache-2.0
// A receiving and sending device that nobody here wrote: SoftHSM2, driven
// through PKCS#11, for the RSA-AES key wrap of `ormvale export` and
// `ormvale import`.  SoftHSM2 2.6 has no CKM_RSA_AES_KEY_WRAP, so it takes
// the format in its two steps, as any such token does:
//   CKM_RSA_PKCS_OAEP (SHA-1, MGF1-SHA-1, no label; the only parameters it
//   takes) for the AES key, then CKM_AES_KEY_WRAP_PAD (no parameter) for
//   the PKCS#8 private key.
//
// usage: softhsm_peer MODULE TOKEN_LABEL PIN COMMAND ARGS...
//   keypair LABEL BITS PUBLIC_OUT
//       generates a wrapping key pair on the token (token objects named
//       LABEL) and writes its public key as PKCS#1 RSAPublicKey DER.
//   unwrap-sign LABEL WRAPPED MESSAGE SIGNATURE_OUT
//       unwraps WRAPPED with the private key LABEL into a session RSA key and
//       signs MESSAGE with it (CKM_SHA256_RSA_PKCS).
//   wrap RECIPIENT_PUBLIC_DER BITS WRAPPED_OUT KEY_OUT
//       generates an extractable RSA key pair of BITS in the session and an
//       AES-256 key, wraps the private key under the AES key and the AES key
//       for the recipient (imported from PKCS#1 DER), writes OAEP || KWP, and
//       the generated key's numbers, read back from the token, as PKCS#1
//       RSAPrivateKey DER (encoded by OpenSSL).
// Exit codes: 0 done, 2 usage, 3 the token refused a wrap or unwrap step
// (the step and its CK_RV on standard error), 1 anything else.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <p11-kit/pkcs11.h>

namespace {

using Buf = std::vector<unsigned char>;

CK_FUNCTION_LIST_PTR g_p11 = nullptr;
CK_SESSION_HANDLE g_session = 0;

struct Refused {
  int code;
  std::string what;
};

void check(CK_RV rv, const char *what, int code = 1) {
  if (rv != CKR_OK) {
    char text[32];
    std::snprintf(text, sizeof text, " (CK_RV 0x%lx)", static_cast<unsigned long>(rv));
    throw Refused{code, std::string(what) + text};
  }
}

Buf read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refused{1, "cannot read " + path};
  return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Buf &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw Refused{1, "cannot write " + path};
}

void open_token(const char *module, const std::string &token_label, const std::string &pin) {
  void *lib = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) throw Refused{1, std::string("dlopen: ") + dlerror()};
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
  if (get_list == nullptr) throw Refused{1, "no C_GetFunctionList"};
  check(get_list(&g_p11), "C_GetFunctionList");
  check(g_p11->C_Initialize(nullptr), "C_Initialize");
  CK_ULONG count = 0;
  check(g_p11->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
  std::vector<CK_SLOT_ID> slots(count);
  check(g_p11->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO info{};
    check(g_p11->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
    std::string label(reinterpret_cast<const char *>(info.label), sizeof info.label);
    label.erase(label.find_last_not_of(' ') + 1);
    if (label != token_label) continue;
    check(g_p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &g_session),
          "C_OpenSession");
    check(g_p11->C_Login(g_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())),
                         pin.size()),
          "C_Login");
    return;
  }
  throw Refused{1, "no token labelled " + token_label};
}

CK_OBJECT_HANDLE find_object(CK_OBJECT_CLASS cls, const std::string &label) {
  CK_ATTRIBUTE templ[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
  };
  check(g_p11->C_FindObjectsInit(g_session, templ, 2), "C_FindObjectsInit");
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG n = 0;
  check(g_p11->C_FindObjects(g_session, &found, 1, &n), "C_FindObjects");
  check(g_p11->C_FindObjectsFinal(g_session), "C_FindObjectsFinal");
  if (n != 1) throw Refused{1, "no object labelled " + label};
  return found;
}

Buf attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  check(g_p11->C_GetAttributeValue(g_session, object, &a, 1), "C_GetAttributeValue");
  Buf value(a.ulValueLen);
  a.pValue = value.data();
  check(g_p11->C_GetAttributeValue(g_session, object, &a, 1), "C_GetAttributeValue");
  return value;
}

// OpenSSL's PKCS#1 DER of the RSA key whose numbers are given (big-endian,
// by OSSL_PKEY_PARAM name); the private numbers make it a key pair.
Buf pkcs1_of(const std::vector<std::pair<const char *, Buf>> &numbers, bool private_key) {
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM *> bns;
  for (const auto &[name, value] : numbers) {
    BIGNUM *bn = BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr);
    bns.push_back(bn);
    OSSL_PARAM_BLD_push_BN(bld, name, bn);
  }
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *key = nullptr;
  const int selection = private_key ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, selection, params) != 1) {
    throw Refused{1, "OpenSSL did not build the key"};
  }
  OSSL_ENCODER_CTX *enc = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr);
  unsigned char *der = nullptr;
  size_t len = 0;
  if (enc == nullptr || OSSL_ENCODER_to_data(enc, &der, &len) != 1) throw Refused{1, "OpenSSL did not encode the key"};
  Buf out(der, der + len);
  OPENSSL_free(der);
  OSSL_ENCODER_CTX_free(enc);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM *bn : bns) BN_free(bn);
  return out;
}

// The OAEP parameters SoftHSM2 takes.
CK_RSA_PKCS_OAEP_PARAMS g_oaep_sha1{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};

void keypair(const std::string &label, CK_ULONG bits, const std::string &public_out) {
  CK_MECHANISM mech{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_BBOOL yes = CK_TRUE;
  CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  CK_ATTRIBUTE pub[] = {
      {CKA_TOKEN, &yes, sizeof yes},          {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
      {CKA_WRAP, &yes, sizeof yes},           {CKA_ENCRYPT, &yes, sizeof yes},
      {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
  };
  CK_ATTRIBUTE priv[] = {
      {CKA_TOKEN, &yes, sizeof yes},   {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
      {CKA_PRIVATE, &yes, sizeof yes}, {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_UNWRAP, &yes, sizeof yes},  {CKA_DECRYPT, &yes, sizeof yes},
  };
  CK_OBJECT_HANDLE pub_handle = 0;
  CK_OBJECT_HANDLE priv_handle = 0;
  check(g_p11->C_GenerateKeyPair(g_session, &mech, pub, std::size(pub), priv, std::size(priv), &pub_handle,
                                 &priv_handle),
        "C_GenerateKeyPair");
  write_file(public_out, pkcs1_of({{OSSL_PKEY_PARAM_RSA_N, attribute(pub_handle, CKA_MODULUS)},
                                   {OSSL_PKEY_PARAM_RSA_E, attribute(pub_handle, CKA_PUBLIC_EXPONENT)}},
                                  false));
}

void unwrap_sign(const std::string &label, const std::string &wrapped_path, const std::string &message_path,
                 const std::string &signature_out) {
  const CK_OBJECT_HANDLE unwrapping = find_object(CKO_PRIVATE_KEY, label);
  const Buf wrapped = read_file(wrapped_path);
  const Buf modulus = attribute(unwrapping, CKA_MODULUS);
  if (wrapped.size() <= modulus.size()) throw Refused{1, "the wrapped key is shorter than one RSA block"};

  // Step one: the AES key, a session object that may unwrap.
  CK_MECHANISM oaep{CKM_RSA_PKCS_OAEP, &g_oaep_sha1, sizeof g_oaep_sha1};
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE aes_templ[] = {
      {CKA_CLASS, &secret, sizeof secret},
      {CKA_KEY_TYPE, &aes, sizeof aes},
      {CKA_TOKEN, &no, sizeof no},
      {CKA_UNWRAP, &yes, sizeof yes},
  };
  CK_OBJECT_HANDLE aes_key = 0;
  check(g_p11->C_UnwrapKey(g_session, &oaep, unwrapping, const_cast<unsigned char *>(wrapped.data()), modulus.size(),
                           aes_templ, std::size(aes_templ), &aes_key),
        "C_UnwrapKey CKM_RSA_PKCS_OAEP", 3);

  // Step two: the private key, a session object that may sign.
  CK_MECHANISM kwp{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE key_templ[] = {
      {CKA_CLASS, &private_class, sizeof private_class},
      {CKA_KEY_TYPE, &rsa, sizeof rsa},
      {CKA_TOKEN, &no, sizeof no},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SIGN, &yes, sizeof yes},
  };
  CK_OBJECT_HANDLE key = 0;
  check(g_p11->C_UnwrapKey(g_session, &kwp, aes_key, const_cast<unsigned char *>(wrapped.data() + modulus.size()),
                           wrapped.size() - modulus.size(), key_templ, std::size(key_templ), &key),
        "C_UnwrapKey CKM_AES_KEY_WRAP_PAD", 3);

  Buf message = read_file(message_path);
  CK_MECHANISM sign{CKM_SHA256_RSA_PKCS, nullptr, 0};
  check(g_p11->C_SignInit(g_session, &sign, key), "C_SignInit");
  CK_ULONG len = 0;
  check(g_p11->C_Sign(g_session, message.data(), message.size(), nullptr, &len), "C_Sign");
  Buf signature(len);
  check(g_p11->C_Sign(g_session, message.data(), message.size(), signature.data(), &len), "C_Sign");
  signature.resize(len);
  write_file(signature_out, signature);
}

void wrap(const std::string &recipient_path, CK_ULONG bits, const std::string &wrapped_out,
          const std::string &key_out) {
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;

  // The key to send: extractable, and not sensitive so that its numbers
  // can be read back for the comparison.
  CK_MECHANISM rsa_gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  CK_ATTRIBUTE pub[] = {
      {CKA_TOKEN, &no, sizeof no},
      {CKA_MODULUS_BITS, &bits, sizeof bits},
      {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
  };
  CK_ATTRIBUTE priv[] = {
      {CKA_TOKEN, &no, sizeof no},
      {CKA_SENSITIVE, &no, sizeof no},
      {CKA_EXTRACTABLE, &yes, sizeof yes},
      {CKA_SIGN, &yes, sizeof yes},
  };
  CK_OBJECT_HANDLE pub_handle = 0;
  CK_OBJECT_HANDLE key = 0;
  check(g_p11->C_GenerateKeyPair(g_session, &rsa_gen, pub, std::size(pub), priv, std::size(priv), &pub_handle, &key),
        "C_GenerateKeyPair");

  CK_MECHANISM aes_gen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_ULONG aes_len = 32;
  CK_ATTRIBUTE aes_templ[] = {
      {CKA_TOKEN, &no, sizeof no},
      {CKA_VALUE_LEN, &aes_len, sizeof aes_len},
      {CKA_WRAP, &yes, sizeof yes},
      {CKA_EXTRACTABLE, &yes, sizeof yes},
  };
  CK_OBJECT_HANDLE aes_key = 0;
  check(g_p11->C_GenerateKey(g_session, &aes_gen, aes_templ, std::size(aes_templ), &aes_key), "C_GenerateKey");

  // The recipient's public key, imported from its numbers.
  const Buf recipient_der = read_file(recipient_path);
  const unsigned char *p = recipient_der.data();
  EVP_PKEY *recipient = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(recipient_der.size()));
  BIGNUM *n = nullptr;
  BIGNUM *e = nullptr;
  if (recipient == nullptr || EVP_PKEY_get_bn_param(recipient, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(recipient, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    throw Refused{1, "the recipient key is no PKCS#1 RSAPublicKey DER"};
  }
  Buf n_bytes(static_cast<std::size_t>(BN_num_bytes(n)));
  Buf e_bytes(static_cast<std::size_t>(BN_num_bytes(e)));
  BN_bn2bin(n, n_bytes.data());
  BN_bn2bin(e, e_bytes.data());
  BN_free(n);
  BN_free(e);
  EVP_PKEY_free(recipient);
  CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE recipient_templ[] = {
      {CKA_CLASS, &public_class, sizeof public_class},
      {CKA_KEY_TYPE, &rsa, sizeof rsa},
      {CKA_TOKEN, &no, sizeof no},
      {CKA_WRAP, &yes, sizeof yes},
      {CKA_MODULUS, n_bytes.data(), n_bytes.size()},
      {CKA_PUBLIC_EXPONENT, e_bytes.data(), e_bytes.size()},
  };
  CK_OBJECT_HANDLE recipient_key = 0;
  check(g_p11->C_CreateObject(g_session, recipient_templ, std::size(recipient_templ), &recipient_key),
        "C_CreateObject");

  // Step one of the format is the AES key under RSA-OAEP, step two the
  // private key under AES-KWP; the file is their concatenation.
  CK_MECHANISM oaep{CKM_RSA_PKCS_OAEP, &g_oaep_sha1, sizeof g_oaep_sha1};
  CK_ULONG block_len = 0;
  check(g_p11->C_WrapKey(g_session, &oaep, recipient_key, aes_key, nullptr, &block_len), "C_WrapKey CKM_RSA_PKCS_OAEP",
        3);
  Buf out(block_len);
  check(g_p11->C_WrapKey(g_session, &oaep, recipient_key, aes_key, out.data(), &block_len),
        "C_WrapKey CKM_RSA_PKCS_OAEP", 3);
  out.resize(block_len);
  CK_MECHANISM kwp{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  CK_ULONG body_len = 0;
  check(g_p11->C_WrapKey(g_session, &kwp, aes_key, key, nullptr, &body_len), "C_WrapKey CKM_AES_KEY_WRAP_PAD", 3);
  Buf body(body_len);
  check(g_p11->C_WrapKey(g_session, &kwp, aes_key, key, body.data(), &body_len), "C_WrapKey CKM_AES_KEY_WRAP_PAD", 3);
  body.resize(body_len);
  out.insert(out.end(), body.begin(), body.end());
  write_file(wrapped_out, out);

  write_file(key_out, pkcs1_of({{OSSL_PKEY_PARAM_RSA_N, attribute(key, CKA_MODULUS)},
                                {OSSL_PKEY_PARAM_RSA_E, attribute(key, CKA_PUBLIC_EXPONENT)},
                                {OSSL_PKEY_PARAM_RSA_D, attribute(key, CKA_PRIVATE_EXPONENT)},
                                {OSSL_PKEY_PARAM_RSA_FACTOR1, attribute(key, CKA_PRIME_1)},
                                {OSSL_PKEY_PARAM_RSA_FACTOR2, attribute(key, CKA_PRIME_2)},
                                {OSSL_PKEY_PARAM_RSA_EXPONENT1, attribute(key, CKA_EXPONENT_1)},
                                {OSSL_PKEY_PARAM_RSA_EXPONENT2, attribute(key, CKA_EXPONENT_2)},
                                {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, attribute(key, CKA_COEFFICIENT)}},
                               true));
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto usage = [] {
    std::fputs("usage: softhsm_peer MODULE TOKEN_LABEL PIN keypair|unwrap-sign|wrap ARGS...\n", stderr);
    return 2;
  };
  if (args.size() < 5) return usage();
  const std::string &command = args[4];
  try {
    if (command == "keypair" && args.size() == 8) {
      open_token(argv[1], args[2], args[3]);
      keypair(args[5], std::stoul(args[6]), args[7]);
    } else if (command == "unwrap-sign" && args.size() == 9) {
      open_token(argv[1], args[2], args[3]);
      unwrap_sign(args[5], args[6], args[7], args[8]);
    } else if (command == "wrap" && args.size() == 9) {
      open_token(argv[1], args[2], args[3]);
      wrap(args[5], std::stoul(args[6]), args[7], args[8]);
    } else {
      return usage();
    }
  } catch (const Refused &r) {
    std::fprintf(stderr, "softhsm_peer %s: %s\n", command.c_str(), r.what.c_str());
    if (g_p11 != nullptr) g_p11->C_Finalize(nullptr);
    return r.code;
  }
  g_p11->C_Logout(g_session);
  g_p11->C_CloseSession(g_session);
  g_p11->C_Finalize(nullptr);
  return 0;
}
