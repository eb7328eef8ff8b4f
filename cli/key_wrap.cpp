// SPDX-License-Identifier: Apache-2.0
#include "key_wrap.h"

#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "bytes.h"
#include "command_steps.h"
#include "commands.h"
#include "device.h"
#include "files.h"
#include "key_files.h"
#include "passin.h"
#include "report.h"
#include "rsa_aes_wrap.h"
#include "scope_guard.h"

namespace {

// A wrapped key: one RSA block of at most 512 bytes and the AES key wrap of
// a PrivateKeyInfo.  Keys larger than the device holds are still read, so
// that they are refused by what they are rather than by their length.
constexpr std::size_t MAX_WRAPPED_FILE_SIZE = std::size_t{64} * 1024;

// An absent option and every value other than "sha1" give SHA-256, so another hash name would need
// a branch of its own here.
OAEP_HASH oaep_hash_option(const GIVEN_OPTIONS &options) {
  return options.value_or("oaep-hash", "sha256") == "sha1" ? OAEP_HASH::SHA1 : OAEP_HASH::SHA256;
}

// Whether two paths name one file: the same text, or (through "./", a
// symbolic link, another folder path or a hard link) the same inode.
bool same_file(const std::string &a, const std::string &b) {
  // Equal text settles it without touching the file system, so two equal paths match even when no
  // such file exists yet.
  if (a == b) return true;
  struct stat sa;
  struct stat sb;
  // stat follows symbolic links, so a link compares as its target. Inode numbers are unique only
  // within one file system, hence the st_dev test beside st_ino. When either path cannot be
  // examined, as with an output not created yet, the answer is false: a file that does not exist
  // cannot be an input that would be overwritten.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An output that names one of the command's inputs would replace it (with
// --force): the envelope of the only copy of a key, for instance.
FAILURE check_output_not_input(const char *out, const std::string &out_path, const char *in,
                               const std::string &in_path) {
  // Standard streams are left out because the same text on both sides then stands for two
  // different streams, one read and one written.
  if (!is_standard_stream(out_path) && !is_standard_stream(in_path) && same_file(out_path, in_path)) {
    return fail(EXIT_USAGE, "usage", std::string("--") + in + " and --" + out + " name the same file");
  }
  return {};
}

}  // namespace

// Checks the paths, reads both inputs, opens the envelope on the device, re-encodes the key as
// PKCS#8, wraps it for the recipient and writes the result. The first failing step returns its
// FAILURE and nothing later runs, so the output is written only once a complete wrapped key
// exists. The steps that need no device come before the session is opened.
FAILURE run_export(const GIVEN_OPTIONS &options) {
  const std::string recipient_path = options.value_or("recipient", "");
  const std::string envelope_path = options.value_or("envelope", "");
  const std::string out_path = options.value_or("out", "");
  const OAEP_HASH hash = oaep_hash_option(options);
  // Every value other than "128", an absent option included, selects a 256-bit AES key.
  const int aes_bits = options.value_or("aes-bits", "256") == "128" ? 128 : 256;
  const bool force = options.has("force");
  if (FAILURE f = check_inputs({{"recipient", recipient_path}, {"envelope", envelope_path}}); f.failed()) return f;
  if (FAILURE f = check_output_not_input("out", out_path, "recipient", recipient_path); f.failed()) return f;
  if (FAILURE f = check_output_not_input("out", out_path, "envelope", envelope_path); f.failed()) return f;
  if (FAILURE f = check_output("out", out_path, force); f.failed()) return f;
  if (FAILURE f = check_not_terminal(out_path, "a wrapped key", "out"); f.failed()) return f;

  wiped_bytes recipient_der;
  KEY_FILE_INFO info;
  // The recipient key only wraps here and is never handed to C_GetPriKey, so the reader takes its
  // size rule from WRAPPING_KEY_SIZES instead of the rule for transfer recipients.
  const key_reader read = [](std::span<const std::uint8_t> file, wiped_bytes &der, KEY_FILE_INFO &got,
                             std::string &why) { return read_public_key(file, WRAPPING_KEY_SIZES, der, got, why); };
  if (FAILURE f = read_recipient_key("export", recipient_path, read, recipient_der, info); f.failed()) return f;
  std::string why;
  wiped_bytes envelope;
  if (FAILURE f = read_input("envelope", envelope_path, 1, MAX_ENVELOPE_SIZE, envelope); f.failed()) return f;
  // The length is tested before the session opens, so a file of the wrong length is refused
  // without using the device.
  if (FAILURE f = check_envelope_length("envelope", envelope_path, envelope.size()); f.failed()) return f;

  if (FAILURE f = open_device_session(); f.failed()) return f;
  // Set up only after the open succeeded, the guard closes the session on every return below,
  // early failures included. It needs a name: an unnamed temporary would close the session at the
  // end of this statement.
  auto session = on_scope_exit([] { close_device_session("export"); });
  wiped_bytes key_der;
  if (FAILURE f = open_envelope("envelope", as_span(envelope), key_der); f.failed()) return f;

  wiped_bytes pkcs8;
  int bits = 0;
  // bits receives the size of the exported key, while info.bits is the size of the recipient's
  // key; the report gives both. The text in why continues the sentence begun in the message.
  if (!pkcs8_of_pkcs1(as_span(key_der), pkcs8, bits, why)) {
    return fail(EXIT_INPUT, "envelope", input_name(envelope_path) + " opened, but what it holds " + why);
  }
  wiped_bytes wrapped;
  // Both keys have already been accepted by the steps above, so a failure here counts as internal
  // and not as bad input.
  if (!rsa_aes_wrap(as_span(recipient_der), hash, aes_bits, as_span(pkcs8), wrapped, why)) {
    return fail(EXIT_INTERNAL, "wrap", why);
  }
  // The key is encrypted to the recipient by now, so the file is written as public data, and the
  // JSON summary passes false for the same reason.
  if (FAILURE f = write_output("out", out_path, as_span(wrapped), SECRECY::PUBLIC_DATA, force); f.failed()) return f;
  // An RSA ciphertext is as long as the modulus, rounded up to whole bytes: 2048 bits give (2048 +
  // 7) / 8 = 256, and 2047 bits give 256 too. The rest of the file, wrapped.size() - block, is the
  // AES key wrap.
  const std::size_t block = static_cast<std::size_t>((info.bits + 7) / 8);
  report_json(JSON_SUMMARY("export")
                  .number("bits", bits)
                  .number("recipient_bits", info.bits)
                  .text("recipient_form", describe_key_file(info))
                  .text("oaep_hash", oaep_hash_name(hash))
                  .number("aes_bits", aes_bits)
                  .output("out", out_path, wrapped.size(), "", false));
  if (!report_text()) return {};
  // When the wrapped key itself goes to standard output, the text moves to standard error so that
  // it does not mix with the key bytes.
  std::fprintf(is_standard_stream(out_path) ? stderr : stdout,
               "export: %d-bit RSA private key wrapped for the recipient (%s)\n"
               "  wrapped key  %s (%zu bytes: RSA-OAEP %s block of %zu bytes, then AES-%d key wrap with padding of "
               "the PKCS#8 key, %zu bytes)\n",
               bits, describe_key_file(info).c_str(), shown(out_path).c_str(), wrapped.size(), oaep_hash_name(hash),
               block, aes_bits, wrapped.size() - block);
  return {};
}

// The reverse of run_export: unwraps with the recipient's private key, converts the result to the
// form the device takes, and seals it. The unwrapped key stays in wiping buffers, and only the
// sealed envelope is written out.
FAILURE run_import(const GIVEN_OPTIONS &options) {
  const std::string key_path = options.value_or("recipient-key", "");
  const std::string in_path = options.value_or("in", "");
  const std::string out_path = options.value_or("envelope-out", "");
  const OAEP_HASH hash = oaep_hash_option(options);
  const bool force = options.has("force");
  if (FAILURE f = check_inputs({{"recipient-key", key_path}, {"in", in_path}}); f.failed()) return f;
  const std::string passin = options.value_or("passin", "");
  // Tested with has() because an option given with an empty value must still be checked, while an
  // absent one must not. This runs before any file is read.
  if (std::string why; options.has("passin") && !passin_valid(passin, why)) return fail(EXIT_USAGE, "usage", why);
  if (FAILURE f = check_output_not_input("envelope-out", out_path, "recipient-key", key_path); f.failed()) return f;
  if (FAILURE f = check_output_not_input("envelope-out", out_path, "in", in_path); f.failed()) return f;
  if (FAILURE f = check_output("envelope-out", out_path, force); f.failed()) return f;
  if (FAILURE f = check_not_terminal(out_path, "an envelope", "envelope-out"); f.failed()) return f;

  wiped_bytes key_der;
  KEY_FILE_INFO info;
  // The reader below captures this source by reference and passes on its address, so it must live
  // until read_recipient_key returns.
  const passphrase_source passphrase = passin_source(passin, "the recipient key " + input_name(key_path));
  const key_reader read = [&](std::span<const std::uint8_t> file, wiped_bytes &der, KEY_FILE_INFO &got,
                              std::string &why) {
    return read_private_key(file, WRAPPING_KEY_SIZES, der, got, why, &passphrase);
  };
  if (FAILURE f = read_recipient_key("import", key_path, read, key_der, info); f.failed()) return f;
  std::string why;
  wiped_bytes wrapped;
  if (FAILURE f = read_input("wrapped key", in_path, 1, MAX_WRAPPED_FILE_SIZE, wrapped); f.failed()) return f;

  wiped_bytes pkcs8;
  // Every kind of unwrap fault ends with the same exit code; only the text in why tells them
  // apart.
  if (rsa_aes_unwrap(as_span(key_der), hash, as_span(wrapped), pkcs8, why) != UNWRAP_FAULT::NONE) {
    return fail(EXIT_INPUT, "wrapped key", input_name(in_path) + " " + why);
  }
  wiped_bytes private_der;
  int bits = 0;
  // Done before the session opens, so a key that cannot be converted is refused without using the
  // device.
  if (!device_key_of_pkcs8(as_span(pkcs8), private_der, bits, why)) {
    return fail(EXIT_INPUT, "wrapped key", "the key unwrapped from " + input_name(in_path) + " " + why);
  }

  if (FAILURE f = open_device_session(); f.failed()) return f;
  auto session = on_scope_exit([] { close_device_session("import"); });
  wiped_bytes envelope;
  if (FAILURE f = seal_envelope(as_span(private_der), "the key", envelope); f.failed()) return f;
  // Unlike the wrapped key of an export, the envelope is written as SECRET, which the true in the
  // JSON summary and secret_mode in the text report reflect.
  if (FAILURE f = write_output("envelope-out", out_path, as_span(envelope), SECRECY::SECRET, force); f.failed()) {
    return f;
  }
  report_json(JSON_SUMMARY("import")
                  .number("bits", bits)
                  .number("recipient_bits", info.bits)
                  .text("recipient_form", describe_key_file(info))
                  .text("oaep_hash", oaep_hash_name(hash))
                  .output("envelope-out", out_path, envelope.size(), "", true));
  if (!report_text()) return {};
  std::fprintf(is_standard_stream(out_path) ? stderr : stdout,
               "import: %d-bit RSA private key unwrapped with the recipient key (%s, RSA-OAEP %s) and sealed\n"
               "  envelope  %s (%zu bytes%s)\n",
               bits, describe_key_file(info).c_str(), oaep_hash_name(hash), shown(out_path).c_str(), envelope.size(),
               secret_mode(out_path));
  return {};
}
