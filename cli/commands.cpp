// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

#include <cstdio>
#include <utility>

#include "bytes.h"
#include "command_steps.h"
#include "device.h"
#include "files.h"
#include "key_files.h"
#include "openssl_rsa.h"
#include "passin.h"
#include "report.h"
#include "scope_guard.h"
#include "signals.h"
#include "ormvale.h"

namespace {

// Carries out the genkey, transfer, recover, seal and open commands. Each run function goes
// through the same stages: take the options, check the paths, read and check any inputs, open the
// device session, call the library, write the outputs and report. Mistakes that can be found
// without the device are thus reported before it is touched, and nothing is written until the
// library's status and lengths have been judged. The first failure is returned at once, and an
// empty FAILURE means success. Once a session is open, a scope guard closes it on every return
// path.
KEY_FORM form_option(const GIVEN_OPTIONS &options) {
  return options.value_or("form", "der") == "pem" ? KEY_FORM::PEM : KEY_FORM::DER;
}

// The outputs of one command: all different, at most one of them standard
// output ("-"), each writable.
FAILURE check_outputs(named_paths outputs, bool force) {
  // Compares each output with those before it and only then passes it to check_output. The first
  // output is therefore checked for writing before a clash with the second is looked for.
  for (auto a = outputs.begin(); a != outputs.end(); ++a) {
    for (auto b = outputs.begin(); b != a; ++b) {
      // Must come before the comparison of paths: two "-" are also equal strings and would
      // otherwise be reported as naming the same file.
      if (is_standard_stream(a->second) && is_standard_stream(b->second)) {
        return fail(EXIT_USAGE, "usage",
                    std::string("--") + b->first + " and --" + a->first + " both write to standard output");
      }
      // The paths are compared as they were typed, without resolving them.
      if (a->second == b->second) {
        return fail(EXIT_USAGE, "usage", std::string("--") + b->first + " and --" + a->first + " name the same file");
      }
    }
    FAILURE f = check_output(std::string(a->first), a->second, force);
    if (f.failed()) return f;
  }
  return {};
}

// Where a command's summary goes: standard error when one of its outputs
// is standard output, so that the data there stays clean.
std::FILE *summary_stream(named_paths outputs) {
  // With --public - and --envelope key.env the public key goes to standard output, so the summary
  // goes to standard error and a pipe receives the key alone.
  for (const auto &o : outputs) {
    if (is_standard_stream(o.second)) return stderr;
  }
  return stdout;
}

}  // namespace

// Generates the pair in one library call, which returns the public key and the sealed private key
// together. The private key is not seen here in the clear. The size 1024 appears in the call, in
// the JSON number and in the summary text, and the buffer sizes must suit it, so a change of key
// size touches all of them.
FAILURE run_genkey(const GIVEN_OPTIONS &options) {
  const std::string public_path = options.value_or("public", "");
  const std::string envelope_path = options.value_or("envelope", "");
  const bool force = options.has("force");
  const KEY_FORM form = form_option(options);
  // Initialising the list from braces keeps its array alive as long as this variable, so it can be
  // used again for the summary. A copy of the list would not extend that lifetime.
  const named_paths outputs = {{"public", public_path}, {"envelope", envelope_path}};
  if (FAILURE f = check_outputs(outputs, force); f.failed()) return f;
  if (FAILURE f = check_not_terminal(envelope_path, "an envelope", "envelope"); f.failed()) return f;
  // PEM is text and may be shown on a terminal; only DER is refused. The envelope is binary in
  // either case and was checked above.
  if (form == KEY_FORM::DER) {
    if (FAILURE f = check_not_terminal(public_path, "a DER public key", "public"); f.failed()) return f;
  }

  if (FAILURE f = open_device_session(); f.failed()) return f;
  // Set up only after the open succeeded, so a failed open is not followed by a close. The guard
  // needs a name: an unnamed one would end with this statement and close the session before the
  // library is called.
  auto session = on_scope_exit([] { close_device_session("genkey"); });

  // The library is told no buffer sizes, since both lengths go in as 0, so the buffers must be
  // large enough beforehand. In DER a 1024-bit modulus takes 132 bytes, the exponent 65537 takes 5
  // and the sequence header 3, which makes a public key of 140 bytes.
  wiped_bytes public_der(PUBLIC_KEY_DER_SIZE);
  wiped_bytes envelope(KEY_ENVELOPE_SIZE);
  std::uint32_t public_len = 0;
  std::uint32_t envelope_len = 0;
  const std::int32_t generated = device_call(
      [&] { return C_GenKeyPair(0, 0, 1024, public_der.data(), &public_len, envelope.data(), &envelope_len); });
  if (FAILURE f = interrupted(); f.failed()) return f;
  if (generated != 0) {
    return fail(EXIT_REFUSED, "key generation", "the device did not generate a key pair (C_GenKeyPair status 1)");
  }
  if (public_len > public_der.size() || envelope_len > envelope.size()) return library_length_fault("C_GenKeyPair");
  public_der.resize(public_len);
  envelope.resize(envelope_len);

  // The envelope first: without it the key pair is lost, while the public
  // key can be had again from the envelope's owner.
  if (FAILURE f = write_output("envelope", envelope_path, as_span(envelope), SECRECY::SECRET, force); f.failed()) {
    return f;
  }
  // Stopping here leaves the envelope written and the public key file not.
  if (FAILURE f = interrupted(); f.failed()) return f;
  // The library returns DER; the conversion to the chosen form happens here. The sizes reported
  // later are those of this content, so they match the file also for PEM.
  const wiped_bytes public_file = key_file_content(as_span(public_der), KEY_KIND::PUBLIC_KEY, form);
  if (FAILURE f = write_output("public key", public_path, as_span(public_file), SECRECY::PUBLIC_DATA, force);
      f.failed()) {
    return f;
  }
  // Built from values known only after both writes succeeded. The last argument of output() is
  // true for files written as SECRET and false for PUBLIC_DATA; keep the two in step.
  report_json(JSON_SUMMARY("genkey")
                  .number("bits", 1024)
                  .output("public", public_path, public_file.size(), form == KEY_FORM::PEM ? "PEM" : "DER", false)
                  .output("envelope", envelope_path, envelope.size(), "", true));
  if (!report_text()) return {};
  std::fprintf(summary_stream(outputs),
               "genkey: 1024-bit RSA key pair generated on the device\n"
               "  public key  %s (%zu bytes, PKCS#1 %s)\n"
               "  envelope    %s (%zu bytes%s)\n",
               shown(public_path).c_str(), public_file.size(), form == KEY_FORM::PEM ? "PEM" : "DER",
               shown(envelope_path).c_str(), envelope.size(), secret_mode(envelope_path));
  return {};
}

// Hands the envelope and the recipient's public key to the library, which does the opening and the
// re-wrapping in a single call. The private key therefore does not pass through this function in
// the clear.
FAILURE run_transfer(const GIVEN_OPTIONS &options) {
  const std::string envelope_path = options.value_or("envelope", "");
  const std::string recipient_path = options.value_or("recipient", "");
  const std::string session_key_path = options.value_or("session-key", "");
  const std::string wrapped_key_path = options.value_or("wrapped-key", "");
  const bool force = options.has("force");
  if (FAILURE f = check_inputs({{"envelope", envelope_path}, {"recipient", recipient_path}}); f.failed()) return f;
  const named_paths outputs = {{"session-key", session_key_path}, {"wrapped-key", wrapped_key_path}};
  if (FAILURE f = check_outputs(outputs, force); f.failed()) return f;
  if (FAILURE f = check_not_terminal(session_key_path, "a session key", "session-key"); f.failed()) return f;
  if (FAILURE f = check_not_terminal(wrapped_key_path, "a wrapped key", "wrapped-key"); f.failed()) return f;

  wiped_bytes envelope;
  if (FAILURE f = read_input("envelope", envelope_path, 0, MAX_ENVELOPE_SIZE, envelope); f.failed()) return f;
  // Stops an envelope of impossible length before the device is opened: 100 bytes leave a
  // remainder of 4, and an empty file is refused as well.
  if (FAILURE f = check_envelope_length("envelope", envelope_path, envelope.size()); f.failed()) return f;

  wiped_bytes recipient_der;
  KEY_FILE_INFO info;
  // Taking a public key needs no passphrase, so the reader is passed as it is, where recover has
  // to wrap its own in a lambda.
  if (FAILURE f = read_recipient_key("transfer", recipient_path, read_recipient_public_key, recipient_der, info);
      f.failed()) {
    return f;
  }

  if (FAILURE f = open_device_session(); f.failed()) return f;
  auto session = on_scope_exit([] { close_device_session("transfer"); });

  TRANSFER_OUTPUT out;
  // The fault is held back rather than returned, so that an interruption and a refusal are
  // reported first. It can arise only with status 0, so the status test below cannot hide one.
  const FAILURE length_fault = transfer_envelope(as_span(recipient_der), as_span(envelope), out);
  if (FAILURE f = interrupted(); f.failed()) return f;
  if (out.status != 0) {
    return fail(EXIT_REFUSED, "transfer",
                "the library refused the transfer (C_Ormvale status 1): the envelope did not open on this "
                "device, or the recipient key was not taken");
  }
  if (length_fault.failed()) return length_fault;
  // From here on both blocks are cut to the lengths the library reported; with any other status
  // they would still have their full buffer size.
  const wiped_bytes &session_key = out.session_key;
  const wiped_bytes &wrapped_key = out.wrapped_key;

  // Both files are enciphered, one for the recipient and one under the session key, so they are
  // written as PUBLIC_DATA.
  if (FAILURE f = write_output("session key", session_key_path, as_span(session_key), SECRECY::PUBLIC_DATA, force);
      f.failed()) {
    return f;
  }
  // An interruption here leaves a session key file without its wrapped key, and recover needs
  // both.
  if (FAILURE f = interrupted(); f.failed()) return f;
  if (FAILURE f = write_output("wrapped key", wrapped_key_path, as_span(wrapped_key), SECRECY::PUBLIC_DATA, force);
      f.failed()) {
    return f;
  }
  report_json(JSON_SUMMARY("transfer")
                  .number("recipient_bits", info.bits)
                  .text("recipient_form", describe_key_file(info))
                  .output("session-key", session_key_path, session_key.size(), "", false)
                  .output("wrapped-key", wrapped_key_path, wrapped_key.size(), "", false));
  if (!report_text()) return {};
  std::fprintf(summary_stream(outputs),
               "transfer: private key re-wrapped for the recipient (%s)\n"
               "  session key  %s (%zu bytes, enciphered with the recipient's public key)\n"
               "  wrapped key  %s (%zu bytes, enciphered under the session key)\n",
               describe_key_file(info).c_str(), shown(session_key_path).c_str(), session_key.size(),
               shown(wrapped_key_path).c_str(), wrapped_key.size());
  return {};
}

namespace {

// The inputs of recover, read and checked.
struct RECOVER_INPUTS {
  // PKCS#1 DER, whatever form the key file had; info keeps what the report says about that file.
  wiped_bytes recipient_der;
  KEY_FILE_INFO info;
  wiped_bytes session_key;
  wiped_bytes wrapped_key;
};

// Reads the recipient's private key (with the passphrase from passin, or a
// prompt, when it is encrypted), the session key and the wrapped key.
FAILURE read_recover_inputs(const std::string &recipient_path, const std::string &session_key_path,
                            const std::string &wrapped_key_path, const std::string &passin, RECOVER_INPUTS &in) {
  // The second argument names the key file, so that a prompt can tell the user which passphrase is
  // wanted.
  const passphrase_source passphrase = passin_source(passin, "the recipient key " + input_name(recipient_path));
  // Adapts the private key reader, which also takes a passphrase source, to the four parameters of
  // key_reader. It captures passphrase by reference, which holds because read is used only inside
  // this function.
  const key_reader read = [&](std::span<const std::uint8_t> file, wiped_bytes &der, KEY_FILE_INFO &info,
                              std::string &why) {
    return read_recipient_private_key(file, der, info, why, &passphrase);
  };
  // The recipient key comes first, so a wrong passphrase or a bad key file ends the command before
  // the other two files are read.
  if (FAILURE f = read_recipient_key("recover", recipient_path, read, in.recipient_der, in.info); f.failed()) return f;
  if (FAILURE f = read_input("session key", session_key_path, 1, MAX_SESSION_KEY_BLOCK, in.session_key); f.failed()) {
    return f;
  }
  return read_input("wrapped key", wrapped_key_path, 1, MAX_WRAPPED_KEY_SIZE, in.wrapped_key);
}

// Recovers the private key (C_GetPriKey) into recovered, cut to its length;
// each refusal of the library is the failure of the input it points at.
FAILURE recover_private_key(const RECOVER_INPUTS &in, wiped_bytes &recovered) {
  // The library deciphers the whole wrapped key into the output before it
  // takes the padding off.
  recovered.assign(in.wrapped_key.size(), 0);
  std::uint32_t recovered_len = 0;
  const std::int32_t status = device_call([&] {
    return C_GetPriKey(0, in.recipient_der.data(), static_cast<std::uint32_t>(in.recipient_der.size()),
                       in.session_key.data(), static_cast<std::uint32_t>(in.session_key.size()), in.wrapped_key.data(),
                       static_cast<std::uint32_t>(in.wrapped_key.size()), recovered.data(), &recovered_len);
  });
  // Comes before the switch, so an interrupted call is not blamed on one of the input files.
  if (FAILURE f = interrupted(); f.failed()) return f;
  // Statuses 1, 2 and 3 each get their own exit code, so a script can tell which of the three
  // files to replace without parsing the message.
  switch (status) {
    case 0: break;
    case 1:
      return fail(EXIT_RECIPIENT_KEY, "recipient key",
                  "the library did not decode the recipient's private key (C_GetPriKey status 1)");
    case 2:
      return fail(EXIT_SESSION_KEY, "session key",
                  "the session key was not recovered (C_GetPriKey status 2): the session-key file was not "
                  "made for this recipient key, or it is damaged");
    case 3:
      return fail(EXIT_WRAPPED_KEY, "wrapped key",
                  "the private key was not deciphered (C_GetPriKey status 3): the wrapped-key file is damaged "
                  "or belongs to another session key");
    // An unknown status says nothing about the inputs, so it counts as an internal fault and the
    // number is kept in the message.
    default: return fail(EXIT_INTERNAL, "library", "C_GetPriKey returned the unknown status " + std::to_string(status));
  }
  if (recovered_len > recovered.size()) return library_length_fault("C_GetPriKey");
  recovered.resize(recovered_len);
  return {};
}

}  // namespace

// Reads all three inputs before opening the session, has recover_private_key do the library call,
// and writes the result only after it has proved to be an RSA private key.
FAILURE run_recover(const GIVEN_OPTIONS &options) {
  const std::string recipient_path = options.value_or("recipient-key", "");
  const std::string session_key_path = options.value_or("session-key", "");
  const std::string wrapped_key_path = options.value_or("wrapped-key", "");
  const std::string out_path = options.value_or("out", "");
  const bool force = options.has("force");
  const KEY_FORM form = form_option(options);
  if (FAILURE f = check_inputs(
          {{"recipient-key", recipient_path}, {"session-key", session_key_path}, {"wrapped-key", wrapped_key_path}});
      f.failed()) {
    return f;
  }
  const std::string passin = options.value_or("passin", "");
  std::string why;
  // Checked only when the option was given, since without it the passphrase is asked for when
  // needed. A malformed source is a usage error and is found before any key file is read.
  if (options.has("passin") && !passin_valid(passin, why)) return fail(EXIT_USAGE, "usage", why);
  const named_paths outputs = {{"out", out_path}};
  if (FAILURE f = check_outputs(outputs, force); f.failed()) return f;
  if (form == KEY_FORM::DER) {
    if (FAILURE f = check_not_terminal(out_path, "a DER private key", "out"); f.failed()) return f;
  }

  RECOVER_INPUTS in;
  if (FAILURE f = read_recover_inputs(recipient_path, session_key_path, wrapped_key_path, passin, in); f.failed()) {
    return f;
  }

  if (FAILURE f = open_device_session(); f.failed()) return f;
  auto session = on_scope_exit([] { close_device_session("recover"); });
  wiped_bytes recovered;
  if (FAILURE f = recover_private_key(in, recovered); f.failed()) return f;

  // The padding is the only check the cipher makes: a wrapped key from
  // another transfer may pass it and give noise.  The noise is not written
  // as a key.
  int bits = 0;
  // Also sets bits, the size given in both reports. The message is a fixed one because the likely
  // cause is a mismatch of files, which the reason in why would not tell the user.
  if (!check_private_key(as_span(recovered), bits, why)) {
    return fail(EXIT_WRAPPED_KEY, "wrapped key",
                "what was deciphered is not an RSA private key: the wrapped-key file belongs to another "
                "session key (or the envelope held no key)");
  }
  const wiped_bytes file = key_file_content(as_span(recovered), KEY_KIND::PRIVATE_KEY, form);
  // Holds the private key in the clear, hence SECRET.
  if (FAILURE f = write_output("out", out_path, as_span(file), SECRECY::SECRET, force); f.failed()) return f;
  report_json(JSON_SUMMARY("recover")
                  .number("bits", bits)
                  .number("recipient_bits", in.info.bits)
                  .text("recipient_form", describe_key_file(in.info))
                  .output("out", out_path, file.size(), form == KEY_FORM::PEM ? "PEM" : "DER", true));
  if (!report_text()) return {};
  std::fprintf(summary_stream(outputs),
               "recover: %d-bit RSA private key recovered with the recipient key (%s)\n"
               "  private key  %s (%zu bytes, PKCS#1 %s%s)\n",
               bits, describe_key_file(in.info).c_str(), shown(out_path).c_str(), file.size(),
               form == KEY_FORM::PEM ? "PEM" : "DER", secret_mode(out_path));
  return {};
}

// Seals whatever bytes it is given, without looking for a key in them. Both checks of the output
// come before the input is read, so standard input is not consumed for a command that cannot
// deliver its result.
FAILURE run_seal(const GIVEN_OPTIONS &options) {
  const std::string in_path = options.value_or("in", "");
  const std::string out_path = options.value_or("out", "");
  const bool force = options.has("force");
  if (FAILURE f = check_not_terminal(out_path, "an envelope", "out"); f.failed()) return f;
  if (FAILURE f = check_output("out", out_path, force); f.failed()) return f;

  wiped_bytes plaintext;
  if (FAILURE f = read_input("input", in_path, 0, MAX_PLAINTEXT_SIZE, plaintext); f.failed()) return f;

  if (FAILURE f = open_device_session(); f.failed()) return f;
  auto session = on_scope_exit([] { close_device_session("seal"); });

  wiped_bytes envelope;
  // Already covers interruption, refusal and the length check, so the envelope is ready to write
  // when this returns without failure.
  if (FAILURE f = seal_envelope(as_span(plaintext), "the input", envelope); f.failed()) return f;
  if (FAILURE f = write_output("out", out_path, as_span(envelope), SECRECY::SECRET, force); f.failed()) return f;
  report_json(JSON_SUMMARY("seal")
                  .number("input_bytes", static_cast<long long>(plaintext.size()))
                  .output("out", out_path, envelope.size(), "", true));
  return {};
}

// The reverse of seal: the output is checked first, then the envelope is read and its length
// checked, and only then is the device opened.
FAILURE run_open(const GIVEN_OPTIONS &options) {
  const std::string in_path = options.value_or("in", "");
  const std::string out_path = options.value_or("out", "");
  const bool force = options.has("force");
  if (FAILURE f = check_output("out", out_path, force); f.failed()) return f;

  wiped_bytes envelope;
  if (FAILURE f = read_input("envelope", in_path, 0, MAX_ENVELOPE_SIZE, envelope); f.failed()) return f;
  if (FAILURE f = check_envelope_length("envelope", in_path, envelope.size()); f.failed()) return f;

  if (FAILURE f = open_device_session(); f.failed()) return f;
  auto session = on_scope_exit([] { close_device_session("open"); });

  wiped_bytes plaintext;
  // The first argument is the stage shown if the device refuses, here the command's own name.
  if (FAILURE f = open_envelope("open", as_span(envelope), plaintext); f.failed()) return f;
  // Written as SECRET because these bytes are the plaintext itself, no longer protected by the
  // master key.
  if (FAILURE f = write_output("out", out_path, as_span(plaintext), SECRECY::SECRET, force); f.failed()) return f;
  // input_bytes is the envelope's length, so it is larger than the size reported for the output.
  report_json(JSON_SUMMARY("open")
                  .number("input_bytes", static_cast<long long>(envelope.size()))
                  .output("out", out_path, plaintext.size(), "", true));
  return {};
}
