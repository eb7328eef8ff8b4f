// SPDX-License-Identifier: Apache-2.0
#include "openssl_rsa.h"

#include <openssl/rsa.h>

#include "openssl_pkey.h"

// Runs RSA operations through OpenSSL's EVP interface on keys that arrive as DER bytes. Functions
// that take a key decode it afresh with decode_der, so no key object outlives a call. Failure is a
// false return; only key checking and key generation also explain it in error, while a mismatch
// and an undecodable key look the same to callers of keys_match.
bool check_private_key(std::span<const std::uint8_t> pkcs1_der, int &bits, std::string &error) {
  pkey_ptr key = decode_der(pkcs1_der, "type-specific", EVP_PKEY_KEYPAIR);
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
    error = "is not a PKCS#1 RSAPrivateKey DER";
    return false;
  }
  ERROR_QUEUE_RESET reset;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  // EVP_PKEY_check: the full RSA key check (primes, d, the CRT values).
  const bool consistent = ctx != nullptr && EVP_PKEY_check(ctx) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!consistent) {
    error = "is an RSA private key whose numbers are not consistent";
    return false;
  }
  bits = EVP_PKEY_get_bits(key.get());
  return true;
}

bool keys_match(std::span<const std::uint8_t> private_der, std::span<const std::uint8_t> public_der) {
  pkey_ptr priv = decode_der(private_der, "type-specific", EVP_PKEY_KEYPAIR);
  pkey_ptr pub = decode_der(public_der, "type-specific", EVP_PKEY_PUBLIC_KEY);
  if (!priv || !pub) return false;
  ERROR_QUEUE_RESET reset;
  // EVP_PKEY_eq answers with negative codes for keys it cannot compare, so only an exact 1 counts
  // as a match.
  return EVP_PKEY_eq(priv.get(), pub.get()) == 1;
}

bool rsa_pkcs1_decrypt(std::span<const std::uint8_t> private_der, std::span<const std::uint8_t> block,
                       wiped_bytes &message) {
  pkey_ptr key = decode_der(private_der, "type-specific", EVP_PKEY_KEYPAIR);
  if (!key) return false;
  ERROR_QUEUE_RESET reset;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  // The modulus size bounds the message: a 2048-bit key gets 256 bytes here, though the padding
  // leaves at most 245 for the message. len goes in as this capacity and comes back as the real
  // length, hence the resize before the move.
  wiped_bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
  std::size_t len = out.size();
  const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &len, block.data(), block.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return false;
  out.resize(len);
  message = std::move(out);
  return true;
}

bool generate_rsa_key(int bits, wiped_bytes &public_der, wiped_bytes &private_der, std::string &error) {
  ERROR_QUEUE_RESET reset;
  pkey_ptr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  // The public half is encoded first, so public_der may already be filled when encoding the
  // private half fails.
  if (!key || !encode_pkcs1(key.get(), EVP_PKEY_PUBLIC_KEY, public_der) ||
      !encode_pkcs1(key.get(), EVP_PKEY_KEYPAIR, private_der)) {
    error = "OpenSSL could not generate a " + std::to_string(bits) + "-bit RSA key";
    return false;
  }
  return true;
}
