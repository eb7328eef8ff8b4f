// SPDX-License-Identifier: Apache-2.0
// The OpenSSL key steps that the key files (key_files.cpp), the RSA checks
// of the results (openssl_rsa.cpp) and the key wrap (rsa_aes_wrap.cpp)
// share: an owning pointer to an EVP_PKEY, the reset of OpenSSL's error
// queue, decoding one DER key of a given structure, and encoding a key as
// DER of a given structure (PKCS#1 or PrivateKeyInfo).
#ifndef ORMVALE_CLI_OPENSSL_PKEY_H
#define ORMVALE_CLI_OPENSSL_PKEY_H

#include <cstdint>
#include <memory>
#include <span>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "bytes.h"

struct PKEY_FREE {
  void operator()(EVP_PKEY *p) const noexcept { EVP_PKEY_free(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, PKEY_FREE>;

// Key material travels through OpenSSL's buffers too; nothing of it is left
// on OpenSSL's error queue (which holds only codes and file names), but the
// queue is emptied after each attempt so that one failed guess does not
// colour the next.
struct ERROR_QUEUE_RESET {
  ERROR_QUEUE_RESET() = default;
  ERROR_QUEUE_RESET(const ERROR_QUEUE_RESET &) = delete;
  ERROR_QUEUE_RESET &operator=(const ERROR_QUEUE_RESET &) = delete;
  ~ERROR_QUEUE_RESET() { ERR_clear_error(); }
};

// Decodes exactly the whole of der as one key of the given structure
// ("type-specific" is PKCS#1 for RSA, "SubjectPublicKeyInfo",
// "PrivateKeyInfo") and selection (EVP_PKEY_PUBLIC_KEY, EVP_PKEY_KEYPAIR).
// Any key type; the caller checks for RSA.  Null when it does not decode,
// when it is encrypted (no passphrase is ever asked for) or when bytes
// follow the key.
[[nodiscard]] pkey_ptr decode_der(std::span<const std::uint8_t> der, const char *structure, int selection);

// The key's DER in the structure ("type-specific", "PrivateKeyInfo"...).
[[nodiscard]] bool encode_der(const EVP_PKEY *key, int selection, const char *structure, wiped_bytes &out);

// The key's PKCS#1 DER (RSAPublicKey or RSAPrivateKey, by the selection).
[[nodiscard]] inline bool encode_pkcs1(const EVP_PKEY *key, int selection, wiped_bytes &out) {
  return encode_der(key, selection, "type-specific", out);
}

#endif
