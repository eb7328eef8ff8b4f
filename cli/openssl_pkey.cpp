// SPDX-License-Identifier: Apache-2.0
#include "openssl_pkey.h"

#include <openssl/decoder.h>
#include <openssl/encoder.h>

namespace {

// Refuses to prompt: an encrypted key is reported, never asked for.
int no_passphrase(char *, size_t, size_t *, const OSSL_PARAM[], void *) { return 0; }

}  // namespace

pkey_ptr decode_der(std::span<const std::uint8_t> der, const char *structure, int selection) {
  ERROR_QUEUE_RESET reset;
  // The decoder context keeps the address of raw and stores the key there, so raw must outlive the
  // context.
  EVP_PKEY *raw = nullptr;
  OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", structure, nullptr, selection, nullptr, nullptr);
  if (ctx == nullptr) return nullptr;
  OSSL_DECODER_CTX_set_passphrase_cb(ctx, no_passphrase, nullptr);
  const unsigned char *p = der.data();
  std::size_t left = der.size();
  // The call moves p forward and lowers left by what it consumed: a 294-byte key in a 300-byte
  // input leaves 6.
  const int ok = OSSL_DECODER_from_data(ctx, &p, &left);
  OSSL_DECODER_CTX_free(ctx);
  // Ownership is taken before the result is tested, so a key followed by extra bytes is freed on
  // the null return.
  pkey_ptr key(raw);
  // Trailing bytes after the key make the file something else.
  if (ok != 1 || left != 0) return nullptr;
  return key;
}

bool encode_der(const EVP_PKEY *key, int selection, const char *structure, wiped_bytes &out) {
  ERROR_QUEUE_RESET reset;
  OSSL_ENCODER_CTX *ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", structure, nullptr);
  if (ctx == nullptr) return false;
  unsigned char *buf = nullptr;
  std::size_t len = 0;
  // With buf null on entry, OpenSSL allocates the buffer and the caller must free it.
  const int ok = OSSL_ENCODER_to_data(ctx, &buf, &len);
  OSSL_ENCODER_CTX_free(ctx);
  if (ok != 1 || buf == nullptr) return false;
  out.assign(buf, buf + len);
  // The buffer may hold a private key, so it is zeroed as it is freed.
  OPENSSL_clear_free(buf, len);
  return true;
}
