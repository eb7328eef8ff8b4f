// SPDX-License-Identifier: Apache-2.0
#include "command_steps.h"

#include <cstdio>

#include <unistd.h>

#include "commands.h"
#include "device.h"
#include "files.h"
#include "ormvale.h"

// Does the work that device commands share: checks on paths and lengths, loading a recipient key,
// and the library calls that seal, open and re-wrap an envelope. The three envelope functions size
// the output buffer first, call the library through device_call with a length that starts at 0,
// and compare that length with the buffer before cutting it. seal_envelope and open_envelope ask
// interrupted() and judge the status themselves, while transfer_envelope leaves both to its
// caller. All three rely on the caller to have opened the device session.
std::string input_name(const std::string &path) {
  return is_standard_stream(path) ? std::string("standard input") : "'" + path + "'";
}

std::string shown(const std::string &path) { return is_standard_stream(path) ? "standard output" : path; }

const char *secret_mode(const std::string &path) { return is_standard_stream(path) ? "" : ", mode 0600"; }

FAILURE check_inputs(named_paths inputs) {
  // The first entry has nothing before it to clash with; three entries give the pairs 2-1, 3-1 and
  // 3-2.
  for (auto a = inputs.begin(); a != inputs.end(); ++a) {
    for (auto b = inputs.begin(); b != a; ++b) {
      if (is_standard_stream(a->second) && is_standard_stream(b->second)) {
        return fail(EXIT_USAGE, "usage",
                    std::string("--") + b->first + " and --" + a->first + " both read standard input");
      }
    }
  }
  return {};
}

FAILURE check_not_terminal(const std::string &path, const char *what, const char *option) {
  // isatty returns 1 only for a terminal, so a pipe or a redirected file passes.
  if (is_standard_stream(path) && ::isatty(STDOUT_FILENO) == 1) {
    return fail(EXIT_USAGE, "usage",
                std::string(what) + " is binary: give --" + option + " FILE or redirect standard output");
  }
  return {};
}

FAILURE check_envelope_length(const std::string &stage, const std::string &path, std::size_t length) {
  // 4112 is a multiple of 16 (257 * 16) yet too long, hence the separate upper limit. The message
  // spells out 4096, so it must change together with MAX_ENVELOPE_SIZE.
  if (length % 16 != 0 || length == 0 || length > MAX_ENVELOPE_SIZE) {
    return fail(EXIT_INPUT, stage,
                input_name(path) + " is " + std::to_string(length) +
                    " bytes long; an envelope is a multiple of 16 from 16 to 4096 bytes");
  }
  return {};
}

FAILURE read_recipient_key(const char *command, const std::string &path, const key_reader &read, wiped_bytes &der,
                           KEY_FILE_INFO &info) {
  wiped_bytes file;
  if (FAILURE f = read_input("recipient key", path, 1, MAX_KEY_FILE_SIZE, file); f.failed()) return f;
  std::string why;
  if (!read(as_span(file), der, info, why)) return fail(EXIT_INPUT, "recipient key", input_name(path) + " " + why);
  // Reached only once the key has been accepted. The line is printed whatever the reporting
  // options say, and the function still succeeds.
  if (!info.warning.empty()) {
    std::fprintf(stderr, "ormvale %s: warning: %s (%s)\n", command, info.warning.c_str(), input_name(path).c_str());
  }
  return {};
}

FAILURE library_length_fault(const char *function) {
  return fail(EXIT_INTERNAL, "library", std::string(function) + " reported an output longer than its buffer");
}

FAILURE seal_envelope(std::span<const std::uint8_t> plain, const char *what, wiped_bytes &envelope) {
  envelope.assign(MAX_ENVELOPE_SIZE, 0);
  std::uint32_t envelope_len = 0;
  const std::int32_t sealed = device_call([&] {
    return C_EncMsgAppMasterKeyCur(envelope.data(), &envelope_len, plain.data(),
                                   static_cast<std::uint32_t>(plain.size()));
  });
  // Asked before the status is judged, so an interruption is not reported as a refusal by the
  // device.
  if (FAILURE f = interrupted(); f.failed()) return f;
  if (sealed != 0) {
    return fail(EXIT_REFUSED, "seal",
                std::string("the device did not seal ") + what + " (C_EncMsgAppMasterKeyCur status 1)");
  }
  // Must precede the resize, which may only shrink the buffer: growing it would pass off bytes the
  // library never placed there as part of the envelope.
  if (envelope_len > envelope.size()) return library_length_fault("C_EncMsgAppMasterKeyCur");
  envelope.resize(envelope_len);
  return {};
}

FAILURE transfer_envelope(std::span<const std::uint8_t> recipient_der, std::span<const std::uint8_t> envelope,
                          TRANSFER_OUTPUT &out) {
  out.session_key.assign(MAX_SESSION_KEY_BLOCK, 0);
  // An envelope of 640 bytes gets a buffer of 656.
  out.wrapped_key.assign(envelope.size() + 16, 0);
  std::uint32_t session_key_len = 0;
  std::uint32_t wrapped_key_len = 0;
  out.status = device_call([&] {
    return C_Ormvale(0, recipient_der.data(), static_cast<std::uint32_t>(recipient_der.size()), envelope.data(),
                     static_cast<std::uint32_t>(envelope.size()), out.session_key.data(), &session_key_len,
                     out.wrapped_key.data(), &wrapped_key_len);
  });
  // An empty FAILURE here does not mean success: the buffers keep their full size and the caller
  // must look at out.status before using them.
  if (out.status != 0) return {};
  if (session_key_len > out.session_key.size() || wrapped_key_len > out.wrapped_key.size()) {
    return library_length_fault("C_Ormvale");
  }
  out.session_key.resize(session_key_len);
  out.wrapped_key.resize(wrapped_key_len);
  return {};
}

FAILURE open_envelope(const std::string &stage, std::span<const std::uint8_t> envelope, wiped_bytes &plain) {
  // The envelope's own length is enough room, as the plaintext is never longer than what it was
  // sealed into.
  plain.assign(envelope.size(), 0);
  std::uint32_t plain_len = 0;
  const std::int32_t opened = device_call([&] {
    return C_DecMsgAppMasterKeyCur(plain.data(), &plain_len, envelope.data(),
                                   static_cast<std::uint32_t>(envelope.size()));
  });
  if (FAILURE f = interrupted(); f.failed()) return f;
  if (opened != 0) {
    return fail(EXIT_REFUSED, stage,
                "the envelope did not open (C_DecMsgAppMasterKeyCur status 1): it was not sealed under this "
                "device's master key, or it is damaged");
  }
  if (plain_len > plain.size()) return library_length_fault("C_DecMsgAppMasterKeyCur");
  plain.resize(plain_len);
  return {};
}
