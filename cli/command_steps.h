// SPDX-License-Identifier: Apache-2.0
// The steps that the device commands (commands.cpp, key_wrap.cpp) share:
// how an input or output is named in a report, at most one input on
// standard input, no binary output to a terminal, reading a recipient's
// key file, an envelope's length, a
// library that reports more than its buffer, and sealing and opening a
// master-key envelope, and re-wrapping one for a recipient, in the open
// device session.
#ifndef ORMVALE_CLI_COMMAND_STEPS_H
#define ORMVALE_CLI_COMMAND_STEPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include "bytes.h"
#include "exit_codes.h"
#include "key_files.h"

// A key file (PEM or DER) of any size the commands take is far smaller.
constexpr std::size_t MAX_KEY_FILE_SIZE = std::size_t{64} * 1024;

// What a report calls an input: "-" is standard input, else the quoted path.
[[nodiscard]] std::string input_name(const std::string &path);

// What a summary line calls an output: "-" is standard output.
[[nodiscard]] std::string shown(const std::string &path);

// ", mode 0600" for a secret written to a file; standard output has no
// mode of ours to report.
[[nodiscard]] const char *secret_mode(const std::string &path);

// Paths by their option's name (without "--").
using named_paths = std::initializer_list<std::pair<const char *, std::string>>;

// Standard input can be read only once: at most one input may be "-".
[[nodiscard]] FAILURE check_inputs(named_paths inputs);

// Binary bytes are not written to a terminal: what is an output of the
// option, and path its value.
[[nodiscard]] FAILURE check_not_terminal(const std::string &path, const char *what, const char *option);

// A master-key envelope is a multiple of 16 from 16 to 4096 bytes.
[[nodiscard]] FAILURE check_envelope_length(const std::string &stage, const std::string &path, std::size_t length);

// One of the readers of key_files.h, bound to its size rule (and its
// passphrase source): a key file's bytes to PKCS#1 DER.
using key_reader =
    std::function<bool(std::span<const std::uint8_t> file, wiped_bytes &der, KEY_FILE_INFO &info, std::string &why)>;

// Reads the recipient's key file at path (at most MAX_KEY_FILE_SIZE bytes)
// with read; what read refuses fails as EXIT_INPUT "recipient key" with
// the path and its phrase.  A certificate's doubts do not stop the
// command (the operator may know better: a renewal under way), so they are
// one warning line of command ("transfer") on standard error.
[[nodiscard]] FAILURE read_recipient_key(const char *command, const std::string &path, const key_reader &read,
                                         wiped_bytes &der, KEY_FILE_INFO &info);

// The library reported an output longer than the buffer it was given.
[[nodiscard]] FAILURE library_length_fault(const char *function);

// Seals plain under the master key (C_EncMsgAppMasterKeyCur); what names
// it in the refusal ("the input", "the key").
[[nodiscard]] FAILURE seal_envelope(std::span<const std::uint8_t> plain, const char *what, wiped_bytes &envelope);

// Opens envelope (C_DecMsgAppMasterKeyCur); stage names the step in the
// refusal.
[[nodiscard]] FAILURE open_envelope(const std::string &stage, std::span<const std::uint8_t> envelope,
                                    wiped_bytes &plain);

// What C_Ormvale answered: its status and, on status 0, the session key
// block and the wrapped key cut to the lengths it wrote.
struct TRANSFER_OUTPUT {
  std::int32_t status = 1;
  wiped_bytes session_key;
  wiped_bytes wrapped_key;
};

// Calls C_Ormvale (device_call) with outputs of the most the library
// writes for this envelope: a session key block of MAX_SESSION_KEY_BLOCK
// bytes, the envelope's length + 16 for the wrapped key.  Fails with
// library_length_fault when status 0 came with a length past its buffer;
// the caller checks interrupted() and judges the status.
[[nodiscard]] FAILURE transfer_envelope(std::span<const std::uint8_t> recipient_der,
                                        std::span<const std::uint8_t> envelope, TRANSFER_OUTPUT &out);

#endif
