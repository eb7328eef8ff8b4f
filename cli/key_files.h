// SPDX-License-Identifier: Apache-2.0
// Key files of the command-line tool, read and written with OpenSSL's
// libcrypto (the library itself takes and gives PKCS#1 DER only).
//
// Reading detects the form: DER when the file starts with a SEQUENCE tag,
// PEM when it holds a "-----BEGIN " line.  A recipient's public key may be
// PKCS#1 RSAPublicKey ("RSA PUBLIC KEY") or SubjectPublicKeyInfo ("PUBLIC
// KEY"), a recipient's private key PKCS#1 RSAPrivateKey ("RSA PRIVATE KEY")
// or PKCS#8 ("PRIVATE KEY"); both come back as the PKCS#1 DER that the
// library takes, re-encoded by OpenSSL.  A private key file may be
// encrypted: PKCS#8 EncryptedPrivateKeyInfo (DER, or PEM "ENCRYPTED PRIVATE
// KEY") or a PEM "RSA PRIVATE KEY" with a "Proc-Type: 4,ENCRYPTED" header;
// OpenSSL's decoders decrypt it with a passphrase from the reader's
// passphrase_source, which is asked only then.
//
// Writing takes PKCS#1 DER and gives it as it is, or as PEM with the label
// "RSA PUBLIC KEY" / "RSA PRIVATE KEY" (RFC 7468 textual encoding).
//
// The checks of what the library gives back (consistency of a recovered
// key, OpenSSL's deciphering of a session key) are in openssl_rsa.h.
#ifndef ORMVALE_CLI_KEY_FILES_H
#define ORMVALE_CLI_KEY_FILES_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bytes.h"

// The recipient keys that the library takes on both sides of a transfer:
// C_GetPriKey decodes a private key only when its modulus is exactly 64,
// 96, 128 or 256 bytes long (512-, 768-, 1024- and 2048-bit keys), so a
// transfer to any other key could never be recovered.
[[nodiscard]] bool recipient_modulus_length_taken(int bits);
constexpr std::string_view RECIPIENT_SIZES = "512-, 768-, 1024- and 2048-bit keys (moduli of 64, 96, 128 or 256 bytes)";

// The modulus sizes a key reader takes: whether it takes a key of so many
// bits, and the end of its refusal ("holds a 1536-bit RSA key; " refusal).
struct KEY_SIZE_RULE {
  bool (*taken)(int bits);
  std::string_view refusal;
};

enum class KEY_FORM { DER, PEM };
enum class KEY_SYNTAX { PKCS1, SPKI, PKCS8, CERTIFICATE };
enum class KEY_KIND { PUBLIC_KEY, PRIVATE_KEY };

struct KEY_FILE_INFO {
  KEY_FORM form = KEY_FORM::DER;
  KEY_SYNTAX syntax = KEY_SYNTAX::PKCS1;
  int bits = 0;
  bool encrypted = false;
  // For a certificate: why it should not be trusted for key transport
  // (expired, not yet valid, a key usage without keyEncipherment), one
  // line, or empty.  The key is read all the same.
  std::string warning;
};

// The passphrase of an encrypted private key file: fills passphrase (a
// wiping buffer, without a line end), or returns false and says why in
// error (one phrase, e.g. "the passphrase file 'p' cannot be read").
using passphrase_buffer = std::vector<char, WIPING_ALLOCATOR<char>>;
using passphrase_source = std::function<bool(passphrase_buffer &passphrase, std::string &error)>;

// "PKCS#8 PEM, 2048 bits", "encrypted PKCS#8 DER, 2048 bits"
[[nodiscard]] std::string describe_key_file(const KEY_FILE_INFO &info);

// Reads a recipient's RSA public key file into PKCS#1 RSAPublicKey DER.
// An X.509 certificate (DER, or PEM "CERTIFICATE") gives its subject's
// public key, with info.warning set when it is out of its validity period
// or its key usage forbids key encipherment.
// On failure returns false and says why in error (one phrase, no key
// material); pkcs1_der and info are then untouched.
[[nodiscard]] bool read_recipient_public_key(std::span<const std::uint8_t> file, wiped_bytes &pkcs1_der,
                                             KEY_FILE_INFO &info, std::string &error);

// Reads a recipient's RSA private key file into PKCS#1 RSAPrivateKey DER.
// An encrypted file is decrypted with the passphrase that passphrase gives;
// without a source (nullptr) it is refused.
[[nodiscard]] bool read_recipient_private_key(std::span<const std::uint8_t> file, wiped_bytes &pkcs1_der,
                                              KEY_FILE_INFO &info, std::string &error,
                                              const passphrase_source *passphrase = nullptr);

// The same readers with another size rule (the recipient readers above use
// the library's).
[[nodiscard]] bool read_public_key(std::span<const std::uint8_t> file, const KEY_SIZE_RULE &sizes,
                                   wiped_bytes &pkcs1_der, KEY_FILE_INFO &info, std::string &error);
[[nodiscard]] bool read_private_key(std::span<const std::uint8_t> file, const KEY_SIZE_RULE &sizes,
                                    wiped_bytes &pkcs1_der, KEY_FILE_INFO &info, std::string &error,
                                    const passphrase_source *passphrase = nullptr);

// The file content for a PKCS#1 key DER in the chosen form.
[[nodiscard]] wiped_bytes key_file_content(std::span<const std::uint8_t> pkcs1_der, KEY_KIND kind, KEY_FORM form);

#endif
