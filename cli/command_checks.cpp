// SPDX-License-Identifier: Apache-2.0
#include "command_checks.h"

#include <unistd.h>

#include "commands.h"
#include "files.h"

// Checks a command's arguments and sizes, returning an empty Failure when all is well and
// otherwise one that carries an exit code, a stage and a message. The checks read no file: they
// look only at paths, at a length and at whether standard output is a terminal.
std::string input_name(const std::string &path) {
  return is_standard_stream(path) ? std::string("standard input") : "'" + path + "'";
}

std::string shown(const std::string &path) { return is_standard_stream(path) ? "standard output" : path; }

// b runs over the entries before a, so each pair is compared once and the message names the two
// options in list order.
Failure check_inputs(NamedPaths inputs) {
  for (auto a = inputs.begin(); a != inputs.end(); ++a) {
    for (auto b = inputs.begin(); b != a; ++b) {
      if (is_standard_stream(a->second) && is_standard_stream(b->second)) {
        return fail(kExitUsage, "usage",
                    std::string("--") + b->first + " and --" + a->first + " both read standard input");
      }
    }
  }
  return {};
}

Failure check_not_terminal(const std::string &path, const char *what, const char *option) {
  if (is_standard_stream(path) && ::isatty(STDOUT_FILENO) == 1) {
    return fail(kExitUsage, "usage",
                std::string(what) + " is binary: give --" + option + " FILE or redirect standard output");
  }
  return {};
}

Failure check_envelope_length(const std::string &stage, const std::string &path, std::size_t length) {
  // Zero needs its own test because 0 % 16 is 0; a length of 40 fails on its remainder of 8.
  if (length % 16 != 0 || length == 0 || length > kMaxEnvelopeSize) {
    return fail(kExitInput, stage,
                input_name(path) + " is " + std::to_string(length) +
                    " bytes long; an envelope is a multiple of 16 from 16 to 4096 bytes");
  }
  return {};
}

Failure library_length_fault(const char *function) {
  return fail(kExitInternal, "library", std::string(function) + " reported an output longer than its buffer");
}
