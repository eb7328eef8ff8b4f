// SPDX-License-Identifier: Apache-2.0
#include "key_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "openssl_pkey.h"

namespace {

// One PEM block of a file: its label and its decoded bytes.
struct PEM_BLOCK {
  std::string label;
  bool encrypted = false;  // a "Proc-Type: 4,ENCRYPTED" header
  wiped_bytes der;
};

// Reads every PEM block of text.  False when a block is damaged (bad
// base64, no END line).
bool read_pem_blocks(std::span<const std::uint8_t> text, std::vector<PEM_BLOCK> &blocks) {
  ERROR_QUEUE_RESET reset;
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return false;
  bool ok = true;
  for (;;) {
    char *name = nullptr;
    char *header = nullptr;
    unsigned char *data = nullptr;
    long len = 0;
    // PEM_FLAG_SECURE: the decoded bytes and OpenSSL's intermediate buffers
    // are wiped when freed.
    if (PEM_read_bio_ex(bio, &name, &header, &data, &len, PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
      const unsigned long e = ERR_peek_last_error();
      ok = ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
      break;
    }
    PEM_BLOCK block;
    block.label = name;
    block.encrypted = header != nullptr && std::strstr(header, "ENCRYPTED") != nullptr;
    block.der.assign(data, data + len);
    OPENSSL_secure_free(name);
    OPENSSL_secure_free(header);
    OPENSSL_secure_clear_free(data, static_cast<std::size_t>(len));
    blocks.push_back(std::move(block));
  }
  BIO_free(bio);
  return ok;
}

bool looks_like_pem(std::span<const std::uint8_t> file) {
  static constexpr std::string_view PEM_BEGIN = "-----BEGIN ";
  return std::search(file.begin(), file.end(), PEM_BEGIN.begin(), PEM_BEGIN.end()) != file.end();
}

// Opens the universal SEQUENCE der starts with: p at its first element,
// end just past its content.  False when der does not start with one.
bool open_outer_sequence(std::span<const std::uint8_t> der, const unsigned char *&p, const unsigned char *&end) {
  p = der.data();
  long len = 0;
  int tag = 0;
  int cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL) {
    return false;
  }
  end = p + len;
  return true;
}

// Which syntax a DER key is in, from its first elements alone (the
// decoders of OpenSSL take any syntax whatever structure they are asked
// for, so they cannot tell):
//   RSAPublicKey         SEQUENCE { INTEGER n, INTEGER e }             (RFC 8017 A.1.1)
//   SubjectPublicKeyInfo SEQUENCE { SEQUENCE algorithm, BIT STRING }   (RFC 5280 4.1)
//   RSAPrivateKey        SEQUENCE { INTEGER version, INTEGER n, ... }  (RFC 8017 A.1.2)
//   PrivateKeyInfo       SEQUENCE { INTEGER version, SEQUENCE algorithm, OCTET STRING }
//                                                                      (RFC 5208 5)
// False when der does not even start like one of them.
bool classify_der(std::span<const std::uint8_t> der, KEY_KIND kind, KEY_SYNTAX &syntax) {
  ERROR_QUEUE_RESET reset;
  const unsigned char *p = nullptr;
  const unsigned char *end = nullptr;
  if (!open_outer_sequence(der, p, end)) return false;
  long len = 0;
  int tag = 0;
  int cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) return false;
  if (kind == KEY_KIND::PUBLIC_KEY) {
    if (tag == V_ASN1_INTEGER) syntax = KEY_SYNTAX::PKCS1;
    else if (tag == V_ASN1_SEQUENCE) syntax = KEY_SYNTAX::SPKI;
    else return false;
    return true;
  }
  if (tag != V_ASN1_INTEGER) return false;
  p += len;  // the version
  if (p >= end || ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) return false;
  if (tag == V_ASN1_INTEGER) syntax = KEY_SYNTAX::PKCS1;
  else if (tag == V_ASN1_SEQUENCE) syntax = KEY_SYNTAX::PKCS8;
  else return false;
  return true;
}

// Whether der starts like a PKCS#8 EncryptedPrivateKeyInfo (RFC 5208 6):
// SEQUENCE { SEQUENCE encryptionAlgorithm, OCTET STRING encryptedData }.
bool looks_like_encrypted_pkcs8(std::span<const std::uint8_t> der) {
  ERROR_QUEUE_RESET reset;
  const unsigned char *p = nullptr;
  const unsigned char *end = nullptr;
  if (!open_outer_sequence(der, p, end)) return false;
  long len = 0;
  int tag = 0;
  int cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, end - p) != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE) return false;
  p += len;
  if (p >= end || ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) return false;
  return tag == V_ASN1_OCTET_STRING;
}

// An encrypted private key file ("PEM" or "DER") decrypted and decoded by
// OpenSSL's decoders with the passphrase.
pkey_ptr decode_encrypted(std::span<const std::uint8_t> file, const char *input_type,
                          const passphrase_buffer &passphrase) {
  ERROR_QUEUE_RESET reset;
  EVP_PKEY *key = nullptr;
  OSSL_DECODER_CTX *ctx =
      OSSL_DECODER_CTX_new_for_pkey(&key, input_type, nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (ctx == nullptr) return nullptr;
  const unsigned char *data = file.data();
  std::size_t len = file.size();
  if (OSSL_DECODER_CTX_set_passphrase(ctx, reinterpret_cast<const unsigned char *>(passphrase.data()),
                                      passphrase.size()) != 1 ||
      OSSL_DECODER_from_data(ctx, &data, &len) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  OSSL_DECODER_CTX_free(ctx);
  return pkey_ptr(key);
}

// Asks source for the passphrase and decrypts file with it.
bool decrypt_key(std::span<const std::uint8_t> file, const char *input_type, const passphrase_source *source,
                 pkey_ptr &key, std::string &error) {
  if (source == nullptr || !*source) {
    error = "holds an encrypted private key and no passphrase source was given";
    return false;
  }
  passphrase_buffer passphrase;
  std::string why;
  if (!(*source)(passphrase, why)) {
    error = "holds an encrypted private key, and its passphrase was not had: " + why;
    return false;
  }
  key = decode_encrypted(file, input_type, passphrase);
  if (!key) {
    error = "holds an encrypted private key that does not decrypt with the passphrase given (or is damaged)";
    return false;
  }
  return true;
}

// The certificate's public key, and why it should not serve for key
// transport (empty when nothing is wrong).  Null when der is not a whole
// X.509 certificate.
pkey_ptr certificate_key(std::span<const std::uint8_t> der, std::string &warning) {
  ERROR_QUEUE_RESET reset;
  const unsigned char *p = der.data();
  X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return nullptr;
  pkey_ptr key;
  if (p == der.data() + der.size()) {
    EVP_PKEY *k = X509_get0_pubkey(cert);
    if (k != nullptr && EVP_PKEY_up_ref(k) == 1) key.reset(k);
  }
  std::string why;
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) why = "it has expired";
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) why = "it is not yet valid";
  if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(cert) & KU_KEY_ENCIPHERMENT) == 0) {
    why += std::string(why.empty() ? "" : ", and ") + "its key usage does not allow keyEncipherment";
  }
  X509_free(cert);
  if (key && !why.empty()) warning = "the recipient's certificate is used although " + why;
  return key;
}

// The PEM labels of RFC 7468 and of PKCS#1 that a key reader recognises.
struct LABEL_ROLE {
  std::string_view label;
  KEY_KIND kind;
  KEY_SYNTAX syntax;
  bool encrypted;
};
constexpr LABEL_ROLE LABELS[] = {
    {"RSA PUBLIC KEY", KEY_KIND::PUBLIC_KEY, KEY_SYNTAX::PKCS1, false},
    {"PUBLIC KEY", KEY_KIND::PUBLIC_KEY, KEY_SYNTAX::SPKI, false},
    {"RSA PRIVATE KEY", KEY_KIND::PRIVATE_KEY, KEY_SYNTAX::PKCS1, false},
    {"PRIVATE KEY", KEY_KIND::PRIVATE_KEY, KEY_SYNTAX::PKCS8, false},
    {"ENCRYPTED PRIVATE KEY", KEY_KIND::PRIVATE_KEY, KEY_SYNTAX::PKCS8, true},
    {"CERTIFICATE", KEY_KIND::PUBLIC_KEY, KEY_SYNTAX::CERTIFICATE, false},
};

const LABEL_ROLE *find_label(std::string_view label) {
  for (const LABEL_ROLE &r : LABELS) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

const char *structure_of(KEY_SYNTAX syntax) {
  if (syntax == KEY_SYNTAX::SPKI) return "SubjectPublicKeyInfo";
  if (syntax == KEY_SYNTAX::PKCS8) return "PrivateKeyInfo";
  return "type-specific";  // PKCS#1 RSAPublicKey or RSAPrivateKey, by the selection
}

int selection_of(KEY_KIND kind) { return kind == KEY_KIND::PUBLIC_KEY ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR; }

std::string_view kind_name(KEY_KIND kind) { return kind == KEY_KIND::PUBLIC_KEY ? "public" : "private"; }

KEY_KIND other(KEY_KIND kind) { return kind == KEY_KIND::PUBLIC_KEY ? KEY_KIND::PRIVATE_KEY : KEY_KIND::PUBLIC_KEY; }

// Whether der decodes as a key of the given kind, in whichever syntax.
bool decodes_as(std::span<const std::uint8_t> der, KEY_KIND kind) {
  KEY_SYNTAX syntax = KEY_SYNTAX::PKCS1;
  return classify_der(der, kind, syntax) && decode_der(der, structure_of(syntax), selection_of(kind)) != nullptr;
}

// OpenSSL's public-key check (EVP_PKEY_public_check; for RSA, the partial
// public-key validation of NIST SP 800-56B): the modulus is odd, composite
// and not a prime power, with no small prime factor, and the exponent is
// odd and above 1.  A key pair that fails it cannot be trusted to be one: the
// session key enciphered for a prime "modulus" is recovered from the
// public key alone.
bool passes_public_check(const pkey_ptr &key, std::string &why) {
  ERROR_QUEUE_RESET reset;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  const bool ok = ctx != nullptr && EVP_PKEY_public_check(ctx) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (ok) return true;
  const unsigned long e = ERR_peek_last_error();
  if (ERR_GET_LIB(e) == ERR_LIB_RSA && ERR_GET_REASON(e) == RSA_R_INVALID_MODULUS) {
    why = "its modulus is negative, even, prime, a prime power or has a small factor";
  } else if (ERR_GET_LIB(e) == ERR_LIB_RSA && ERR_GET_REASON(e) == RSA_R_PUB_EXPONENT_OUT_OF_RANGE) {
    why = "its public exponent is even or 1";
  } else {
    why = "OpenSSL refuses it";
  }
  return false;
}

// Checks what the library needs of a decoded key and gives its PKCS#1 DER.
bool accept_key(const pkey_ptr &key, KEY_KIND kind, const KEY_SIZE_RULE &sizes, wiped_bytes &pkcs1_der, int &bits,
                std::string &error) {
  if (!EVP_PKEY_is_a(key.get(), "RSA")) {
    const char *type = EVP_PKEY_get0_type_name(key.get());
    error = "holds a key of type " + std::string(type != nullptr ? type : "unknown") +
            "; only RSA (rsaEncryption) keys are taken";
    return false;
  }
  bits = EVP_PKEY_get_bits(key.get());
  if (!sizes.taken(bits)) {
    error = "holds a " + std::to_string(bits) + "-bit RSA key; " + std::string(sizes.refusal);
    return false;
  }
  if (kind == KEY_KIND::PUBLIC_KEY) {
    std::string why;
    if (!passes_public_check(key, why)) {
      error = "holds an RSA public key that fails OpenSSL's public-key check: " + why;
      return false;
    }
  }
  if (kind == KEY_KIND::PRIVATE_KEY) {
    // PKCS#1 version 1 (more than two primes) has no place in the
    // library's two-prime key record.
    BIGNUM *third = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR3, &third) == 1) {
      BN_clear_free(third);
      error = "holds a multi-prime RSA key; only two-prime keys are taken";
      return false;
    }
    ERR_clear_error();
  }
  if (!encode_pkcs1(key.get(), selection_of(kind), pkcs1_der)) {
    error = "could not be re-encoded as PKCS#1 by OpenSSL";
    return false;
  }
  return true;
}

std::string wanted_key(KEY_KIND kind) { return "an RSA " + std::string(kind_name(kind)) + " key"; }

// A DER file (its first byte 0x30): an encrypted PKCS#8 private key, a
// certificate for a public key, else the key in one of the syntaxes
// classify_der tells apart.
bool read_der_key(std::span<const std::uint8_t> file, KEY_KIND kind, const passphrase_source *passphrase,
                  KEY_FILE_INFO &found, pkey_ptr &key, std::string &error) {
  found.form = KEY_FORM::DER;
  if (kind == KEY_KIND::PRIVATE_KEY && looks_like_encrypted_pkcs8(file)) {
    found.syntax = KEY_SYNTAX::PKCS8;
    found.encrypted = true;
    return decrypt_key(file, "DER", passphrase, key, error);
  }
  if (kind == KEY_KIND::PUBLIC_KEY && (key = certificate_key(file, found.warning))) {
    found.syntax = KEY_SYNTAX::CERTIFICATE;
    return true;
  }
  if (classify_der(file, kind, found.syntax)) {
    key = decode_der(file, structure_of(found.syntax), selection_of(kind));
  }
  if (key) return true;
  if (decodes_as(file, other(kind))) {
    error = "holds an RSA " + std::string(kind_name(other(kind))) + " key, not " + wanted_key(kind);
  } else if (kind == KEY_KIND::PUBLIC_KEY) {
    error = "is not " + wanted_key(kind) + " in PKCS#1 or SubjectPublicKeyInfo DER";
  } else {
    error = "is not " + wanted_key(kind) + " in PKCS#1 or unencrypted PKCS#8 DER";
  }
  return false;
}

// The one block of blocks whose label is a key of this kind, and its
// label's role.  When there is none, the error names what was found
// instead, the most useful hint there is.
bool choose_pem_block(const std::vector<PEM_BLOCK> &blocks, KEY_KIND kind, const PEM_BLOCK *&chosen,
                      const LABEL_ROLE *&role, std::string &error) {
  chosen = nullptr;
  role = nullptr;
  for (const PEM_BLOCK &b : blocks) {
    const LABEL_ROLE *r = find_label(b.label);
    if (r == nullptr || r->kind != kind) continue;
    if (chosen != nullptr) {
      error = "holds more than one " + std::string(kind_name(kind)) + " key";
      return false;
    }
    chosen = &b;
    role = r;
  }
  if (chosen != nullptr) return true;
  std::string labels;
  for (const PEM_BLOCK &b : blocks) labels += (labels.empty() ? "" : ", ") + ("'" + b.label + "'");
  const LABEL_ROLE *r = blocks.empty() ? nullptr : find_label(blocks[0].label);
  if (r != nullptr && r->kind != kind) {
    error = "holds an RSA " + std::string(kind_name(r->kind)) + " key, not " + wanted_key(kind);
  } else {
    error = "holds PEM " + labels + ", not " + wanted_key(kind);
  }
  return false;
}

// A PEM file: the one block of a key of this kind, decrypted, read as a
// certificate or decoded in the syntax its label names.
bool read_pem_key(std::span<const std::uint8_t> file, KEY_KIND kind, const passphrase_source *passphrase,
                  KEY_FILE_INFO &found, pkey_ptr &key, std::string &error) {
  found.form = KEY_FORM::PEM;
  std::vector<PEM_BLOCK> blocks;
  if (!read_pem_blocks(file, blocks)) {
    error = "holds a damaged PEM block";
    return false;
  }
  const PEM_BLOCK *chosen = nullptr;
  const LABEL_ROLE *role = nullptr;
  if (!choose_pem_block(blocks, kind, chosen, role, error)) return false;
  found.syntax = role->syntax;
  KEY_SYNTAX inside = role->syntax;
  if (role->encrypted || chosen->encrypted) {
    found.encrypted = true;
    return decrypt_key(file, "PEM", passphrase, key, error);
  }
  if (role->syntax == KEY_SYNTAX::CERTIFICATE) {
    key = certificate_key(chosen->der, found.warning);
  } else if (classify_der(chosen->der, kind, inside) && inside == role->syntax) {
    key = decode_der(chosen->der, structure_of(role->syntax), selection_of(kind));
  }
  if (!key && role->syntax == KEY_SYNTAX::CERTIFICATE) {
    error = "holds a PEM 'CERTIFICATE' block that is not an X.509 certificate";
    return false;
  }
  if (!key) {
    error = "holds a PEM '" + chosen->label + "' block that does not decode";
    return false;
  }
  return true;
}

bool read_key(std::span<const std::uint8_t> file, KEY_KIND kind, const KEY_SIZE_RULE &sizes, wiped_bytes &pkcs1_der,
              KEY_FILE_INFO &info, std::string &error, const passphrase_source *passphrase) {
  if (file.empty()) {
    error = "is empty";
    return false;
  }

  KEY_FILE_INFO found;
  pkey_ptr key;
  if (file[0] == 0x30) {
    if (!read_der_key(file, kind, passphrase, found, key, error)) return false;
  } else if (looks_like_pem(file)) {
    if (!read_pem_key(file, kind, passphrase, found, key, error)) return false;
  } else {
    error = "is neither DER nor PEM";
    return false;
  }

  wiped_bytes der;
  if (!accept_key(key, kind, sizes, der, found.bits, error)) return false;
  pkcs1_der = std::move(der);
  info = found;
  return true;
}

void append(wiped_bytes &out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

wiped_bytes pem_encode(std::string_view label, std::span<const std::uint8_t> der) {
  wiped_bytes out;
  append(out, "-----BEGIN ");
  append(out, label);
  append(out, "-----\n");
  // 48 bytes give one line of 64 base64 characters (RFC 7468 section 2).
  unsigned char line[65];
  for (std::size_t at = 0; at < der.size(); at += 48) {
    const std::size_t n = std::min<std::size_t>(48, der.size() - at);
    const int written = EVP_EncodeBlock(line, der.data() + at, static_cast<int>(n));
    out.insert(out.end(), line, line + written);
    out.push_back('\n');
  }
  OPENSSL_cleanse(line, sizeof line);
  append(out, "-----END ");
  append(out, label);
  append(out, "-----\n");
  return out;
}

}  // namespace

bool recipient_modulus_length_taken(int bits) {
  const int bytes = (bits + 7) / 8;
  return bytes == 64 || bytes == 96 || bytes == 128 || bytes == 256;
}

namespace {

constexpr std::string_view LIBRARY_REFUSAL =
    "the library takes 512-, 768-, 1024- and 2048-bit keys (moduli of 64, 96, 128 or 256 bytes)";
static_assert(LIBRARY_REFUSAL.ends_with(RECIPIENT_SIZES));
constexpr KEY_SIZE_RULE LIBRARY_SIZES{recipient_modulus_length_taken, LIBRARY_REFUSAL};

}  // namespace

std::string describe_key_file(const KEY_FILE_INFO &info) {
  std::string s = info.encrypted ? "encrypted " : "";
  s += info.syntax == KEY_SYNTAX::PKCS1         ? "PKCS#1"
       : info.syntax == KEY_SYNTAX::SPKI        ? "SubjectPublicKeyInfo"
       : info.syntax == KEY_SYNTAX::CERTIFICATE ? "X.509 certificate"
                                                : "PKCS#8";
  s += info.form == KEY_FORM::DER ? " DER" : " PEM";
  s += ", " + std::to_string(info.bits) + " bits";
  return s;
}

bool read_recipient_public_key(std::span<const std::uint8_t> file, wiped_bytes &pkcs1_der, KEY_FILE_INFO &info,
                               std::string &error) {
  return read_key(file, KEY_KIND::PUBLIC_KEY, LIBRARY_SIZES, pkcs1_der, info, error, nullptr);
}

bool read_recipient_private_key(std::span<const std::uint8_t> file, wiped_bytes &pkcs1_der, KEY_FILE_INFO &info,
                                std::string &error, const passphrase_source *passphrase) {
  return read_key(file, KEY_KIND::PRIVATE_KEY, LIBRARY_SIZES, pkcs1_der, info, error, passphrase);
}

bool read_public_key(std::span<const std::uint8_t> file, const KEY_SIZE_RULE &sizes, wiped_bytes &pkcs1_der,
                     KEY_FILE_INFO &info, std::string &error) {
  return read_key(file, KEY_KIND::PUBLIC_KEY, sizes, pkcs1_der, info, error, nullptr);
}

bool read_private_key(std::span<const std::uint8_t> file, const KEY_SIZE_RULE &sizes, wiped_bytes &pkcs1_der,
                      KEY_FILE_INFO &info, std::string &error, const passphrase_source *passphrase) {
  return read_key(file, KEY_KIND::PRIVATE_KEY, sizes, pkcs1_der, info, error, passphrase);
}

wiped_bytes key_file_content(std::span<const std::uint8_t> pkcs1_der, KEY_KIND kind, KEY_FORM form) {
  if (form == KEY_FORM::DER) return wiped_bytes(pkcs1_der.begin(), pkcs1_der.end());
  return pem_encode(kind == KEY_KIND::PUBLIC_KEY ? "RSA PUBLIC KEY" : "RSA PRIVATE KEY", pkcs1_der);
}
