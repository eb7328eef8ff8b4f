// SPDX-License-Identifier: Apache-2.0
#include "rsa_aes_wrap.h"

#include <array>
#include <climits>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "openssl_pkey.h"
#include "openssl_rsa.h"
#include "scope_guard.h"

namespace {

// RFC 5649 section 3: the wrapped form is the key rounded up to whole
// 8-byte semiblocks, plus one semiblock for the alternative IV; at least two
// semiblocks.
constexpr std::size_t SEMIBLOCK = 8;
constexpr std::size_t MIN_KWP_LENGTH = 2 * SEMIBLOCK;

// The largest numbers the device's RSA_PRIVATE_KEY record holds: the
// modulus-sized fields (n, e, d) are 256 bytes, the prime-sized ones (p, q,
// the CRT exponents and coefficient) 128.
constexpr int RECORD_MODULUS_BYTES = 256;
constexpr int RECORD_PRIME_BYTES = 128;

const EVP_MD *digest_of(OAEP_HASH hash) { return hash == OAEP_HASH::SHA1 ? EVP_sha1() : EVP_sha256(); }

// The AES-KWP cipher for a key length (OpenSSL's names).
const char *kwp_cipher_name(std::size_t key_length) {
  switch (key_length) {
    case 16: return "AES-128-WRAP-PAD";
    case 24: return "AES-192-WRAP-PAD";
    case 32: return "AES-256-WRAP-PAD";
    default: return nullptr;
  }
}

// One AES-KWP operation over the whole input: the wrap modes take their
// input in a single update.
bool kwp(bool wrap, std::span<const std::uint8_t> kek, std::span<const std::uint8_t> in, wiped_bytes &out) {
  out.clear();
  const char *name = kwp_cipher_name(kek.size());
  if (name == nullptr || in.size() > INT_MAX - 2 * SEMIBLOCK) return false;
  if (wrap ? in.empty() : (in.size() < MIN_KWP_LENGTH || in.size() % SEMIBLOCK != 0)) return false;
  ERROR_QUEUE_RESET reset;
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  auto release = on_scope_exit([&] {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  });
  if (cipher == nullptr || ctx == nullptr) return false;
  // Without this flag the wrap modes are refused by EVP (they are not
  // stream ciphers: the whole key must come in one call).
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // No IV: the cipher uses RFC 5649's alternative IV A65959A6.
  if (EVP_CipherInit_ex2(ctx, cipher, kek.data(), nullptr, wrap ? 1 : 0, nullptr) != 1) return false;
  wiped_bytes buf(in.size() + 2 * SEMIBLOCK);
  int len = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx, buf.data(), &len, in.data(), static_cast<int>(in.size())) != 1 || len < 0 ||
      EVP_CipherFinal_ex(ctx, buf.data() + len, &tail) != 1) {
    return false;
  }
  buf.resize(static_cast<std::size_t>(len) + static_cast<std::size_t>(tail));
  out = std::move(buf);
  return true;
}

// One RSAES-OAEP operation, OAEP and MGF1 over the same hash, no label.
bool oaep(bool encrypt, const pkey_ptr &key, OAEP_HASH hash, std::span<const std::uint8_t> in, wiped_bytes &out) {
  out.clear();
  ERROR_QUEUE_RESET reset;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  auto release = on_scope_exit([&] { EVP_PKEY_CTX_free(ctx); });
  if (ctx == nullptr) return false;
  const EVP_MD *md = digest_of(hash);
  if ((encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 || EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) != 1) {
    return false;
  }
  wiped_bytes buf(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
  std::size_t len = buf.size();
  const int ok = encrypt ? EVP_PKEY_encrypt(ctx, buf.data(), &len, in.data(), in.size())
                         : EVP_PKEY_decrypt(ctx, buf.data(), &len, in.data(), in.size());
  if (ok != 1 || len > buf.size()) return false;
  buf.resize(len);
  out = std::move(buf);
  return true;
}

struct BN_FREE {
  void operator()(BIGNUM *b) const noexcept { BN_clear_free(b); }
};
using bn_ptr = std::unique_ptr<BIGNUM, BN_FREE>;

// A number of an RSA key; null when the key lacks it.
bn_ptr key_number(const EVP_PKEY *key, const char *name) {
  BIGNUM *raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return bn_ptr(raw);
}

// Whether the numbers of a decoded RSA key fit the device's key record.
bool fits_key_record(const EVP_PKEY *key, std::string &error) {
  struct FIELD {
    const char *param;
    const char *name;
    int max_bytes;
  };
  static constexpr std::array FIELDS{
      FIELD{OSSL_PKEY_PARAM_RSA_E, "public exponent", RECORD_MODULUS_BYTES},
      FIELD{OSSL_PKEY_PARAM_RSA_D, "private exponent", RECORD_MODULUS_BYTES},
      FIELD{OSSL_PKEY_PARAM_RSA_FACTOR1, "first prime", RECORD_PRIME_BYTES},
      FIELD{OSSL_PKEY_PARAM_RSA_FACTOR2, "second prime", RECORD_PRIME_BYTES},
      FIELD{OSSL_PKEY_PARAM_RSA_EXPONENT1, "first CRT exponent", RECORD_PRIME_BYTES},
      FIELD{OSSL_PKEY_PARAM_RSA_EXPONENT2, "second CRT exponent", RECORD_PRIME_BYTES},
      FIELD{OSSL_PKEY_PARAM_RSA_COEFFICIENT1, "CRT coefficient", RECORD_PRIME_BYTES},
  };
  for (const FIELD &f : FIELDS) {
    const bn_ptr value = key_number(key, f.param);
    if (!value) {
      error = "has no " + std::string(f.name) + "; the device's key records need the primes and CRT values";
      return false;
    }
    if (BN_num_bytes(value.get()) > f.max_bytes) {
      error = "has a " + std::to_string(BN_num_bits(value.get())) + "-bit " + f.name +
              "; the device's key records hold at most " + std::to_string(f.max_bytes * 8) + " bits";
      return false;
    }
  }
  return true;
}

// What may follow the PrivateKeyInfo that the AES key wrap protected: some
// wrapping tokens pad the DER with zero bytes to whole 8-byte semiblocks
// themselves before the wrap (whose own padding RFC 5649 then leaves empty),
// so fewer than 8 zero bytes up to a semiblock boundary are their padding.
// Anything else after the key is refused.
bool only_semiblock_padding(std::span<const std::uint8_t> der, std::size_t key_length) {
  if (key_length == der.size()) return true;
  if (der.size() % SEMIBLOCK != 0 || der.size() - key_length >= SEMIBLOCK) return false;
  for (std::size_t i = key_length; i < der.size(); ++i) {
    if (der[i] != 0) return false;
  }
  return true;
}

}  // namespace

const char *oaep_hash_name(OAEP_HASH hash) { return hash == OAEP_HASH::SHA1 ? "SHA-1" : "SHA-256"; }

bool wrapping_key_size_taken(int bits) { return bits >= 2048 && bits <= 4096; }

bool aes_kwp_wrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> plain, wiped_bytes &out) {
  return kwp(true, kek, plain, out);
}

bool aes_kwp_unwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped, wiped_bytes &out) {
  return kwp(false, kek, wrapped, out);
}

bool rsa_aes_wrap(std::span<const std::uint8_t> wrapping_public_der, OAEP_HASH hash, int aes_bits,
                  std::span<const std::uint8_t> pkcs8, wiped_bytes &wrapped, std::string &error) {
  const pkey_ptr recipient = decode_der(wrapping_public_der, "type-specific", EVP_PKEY_PUBLIC_KEY);
  if (!recipient) {
    error = "OpenSSL did not decode the wrapping key";
    return false;
  }
  wiped_bytes aes_key(static_cast<std::size_t>(aes_bits / 8));
  if (kwp_cipher_name(aes_key.size()) == nullptr ||
      RAND_priv_bytes(aes_key.data(), static_cast<int>(aes_key.size())) != 1) {
    ERR_clear_error();
    error = "OpenSSL did not draw the AES key";
    return false;
  }
  wiped_bytes block;
  if (!oaep(true, recipient, hash, as_span(aes_key), block)) {
    error = "OpenSSL did not encipher the AES key with RSA-OAEP";
    return false;
  }
  wiped_bytes body;
  if (!aes_kwp_wrap(as_span(aes_key), pkcs8, body)) {
    error = "OpenSSL did not wrap the private key with AES-KWP";
    return false;
  }
  block.insert(block.end(), body.begin(), body.end());
  wrapped = std::move(block);
  return true;
}

UNWRAP_FAULT rsa_aes_unwrap(std::span<const std::uint8_t> wrapping_private_der, OAEP_HASH hash,
                            std::span<const std::uint8_t> wrapped, wiped_bytes &pkcs8, std::string &error) {
  pkcs8.clear();
  const pkey_ptr key = decode_der(wrapping_private_der, "type-specific", EVP_PKEY_KEYPAIR);
  if (!key) {
    error = "OpenSSL did not decode the wrapping key";
    return UNWRAP_FAULT::OAEP;
  }
  // The lengths are public: the block is as long as the modulus, the rest
  // whole semiblocks.
  const auto block_length = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  if (wrapped.size() < block_length + MIN_KWP_LENGTH || (wrapped.size() - block_length) % SEMIBLOCK != 0) {
    error = "is " + std::to_string(wrapped.size()) + " bytes long; for this " +
            std::to_string(EVP_PKEY_get_bits(key.get())) + "-bit wrapping key it is a " + std::to_string(block_length) +
            "-byte RSA-OAEP block followed by at least " + std::to_string(MIN_KWP_LENGTH) +
            " bytes of AES key wrap in whole 8-byte blocks";
    return UNWRAP_FAULT::LENGTH;
  }
  wiped_bytes aes_key;
  if (!oaep(false, key, hash, wrapped.first(block_length), aes_key)) {
    error = std::string("has an RSA-OAEP block (") + oaep_hash_name(hash) +
            ") that does not decipher with this wrapping key: it was made for another key or with another hash "
            "(see --oaep-hash), or it is damaged";
    return UNWRAP_FAULT::OAEP;
  }
  if (kwp_cipher_name(aes_key.size()) == nullptr) {
    error =
        "has an RSA-OAEP block of " + std::to_string(aes_key.size()) + " bytes, not an AES key of 16, 24 or 32 bytes";
    return UNWRAP_FAULT::AES_KEY;
  }
  wiped_bytes plain;
  if (!aes_kwp_unwrap(as_span(aes_key), wrapped.subspan(block_length), plain)) {
    error =
        "fails the AES key wrap's integrity check: it is damaged, or its two parts come from different "
        "wraps";
    return UNWRAP_FAULT::INTEGRITY;
  }
  pkcs8 = std::move(plain);
  return UNWRAP_FAULT::NONE;
}

bool pkcs8_of_pkcs1(std::span<const std::uint8_t> pkcs1_der, wiped_bytes &pkcs8, int &bits, std::string &error) {
  if (!check_private_key(pkcs1_der, bits, error)) return false;
  const pkey_ptr key = decode_der(pkcs1_der, "type-specific", EVP_PKEY_KEYPAIR);
  if (!key || !encode_der(key.get(), EVP_PKEY_KEYPAIR, "PrivateKeyInfo", pkcs8)) {
    error = "could not be re-encoded as PKCS#8 by OpenSSL";
    return false;
  }
  return true;
}

bool device_key_of_pkcs8(std::span<const std::uint8_t> pkcs8, wiped_bytes &pkcs1_der, int &bits, std::string &error) {
  ERROR_QUEUE_RESET reset;
  // d2i_PKCS8_PRIV_KEY_INFO reads exactly a PrivateKeyInfo (the key
  // decoders would also take other syntaxes); bytes after it are refused.
  const unsigned char *p = pkcs8.data();
  PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
  auto release_info = on_scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(info); });
  if (info == nullptr) {
    error = "is not a PKCS#8 PrivateKeyInfo";
    return false;
  }
  if (!only_semiblock_padding(pkcs8, static_cast<std::size_t>(p - pkcs8.data()))) {
    error = "is a PKCS#8 PrivateKeyInfo followed by " + std::to_string(pkcs8.data() + pkcs8.size() - p) +
            " bytes that are not zero padding to a whole 8-byte block";
    return false;
  }
  const pkey_ptr key(EVP_PKCS82PKEY(info));
  if (!key) {
    error = "is a PKCS#8 PrivateKeyInfo that OpenSSL does not decode";
    return false;
  }
  if (!EVP_PKEY_is_a(key.get(), "RSA")) {
    const char *type = EVP_PKEY_get0_type_name(key.get());
    error = "is a key of type " + std::string(type != nullptr ? type : "unknown") +
            "; only RSA (rsaEncryption) keys are taken";
    return false;
  }
  if (key_number(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR3)) {
    error = "is a multi-prime RSA key; the device's key records hold two primes";
    return false;
  }
  bits = EVP_PKEY_get_bits(key.get());
  if (!recipient_modulus_length_taken(bits)) {
    error =
        "is a " + std::to_string(bits) + "-bit RSA key; the device's key records hold " + std::string(RECIPIENT_SIZES);
    return false;
  }
  if (!fits_key_record(key.get(), error)) return false;
  wiped_bytes der;
  if (!encode_pkcs1(key.get(), EVP_PKEY_KEYPAIR, der)) {
    error = "could not be re-encoded as PKCS#1 by OpenSSL";
    return false;
  }
  std::string why;
  if (!check_private_key(as_span(der), bits, why)) {
    error = "is an RSA key whose numbers are not consistent (OpenSSL's key check)";
    return false;
  }
  pkcs1_der = std::move(der);
  return true;
}
