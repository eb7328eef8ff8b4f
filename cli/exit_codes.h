// SPDX-License-Identifier: Apache-2.0
// Exit codes of the command-line tool and its one-line error reports.
//
// Every failure prints exactly one line on standard error,
//   ormvale COMMAND: STAGE: WHAT HAPPENED
// and exits with one of the codes below.  No line ever carries a secret:
// PINs, key material and plaintexts are never printed, only file names,
// sizes and the library's statuses.
#ifndef ORMVALE_CLI_EXIT_CODES_H
#define ORMVALE_CLI_EXIT_CODES_H

#include <string>
#include <utility>
#include <string_view>

constexpr int EXIT_OK = 0;
constexpr int EXIT_INTERNAL = 1;        // out of memory, OpenSSL failed unexpectedly
constexpr int EXIT_USAGE = 2;           // unknown command or option, missing or bad value
constexpr int EXIT_CONFIG = 3;          // ORMVALE_PIN_FILE or QMCSP_CONF missing or unusable
constexpr int EXIT_DEVICE = 4;          // the device session did not open (C_InitDevice)
constexpr int EXIT_INPUT = 5;           // an input file is unreadable or not what it should be
constexpr int EXIT_OUTPUT = 6;          // an output file exists or could not be written
constexpr int EXIT_REFUSED = 7;         // the library refused genkey, transfer, seal, open, export or import
constexpr int EXIT_RECIPIENT_KEY = 11;  // recover: C_GetPriKey status 1
constexpr int EXIT_SESSION_KEY = 12;    // recover: C_GetPriKey status 2
constexpr int EXIT_WRAPPED_KEY = 13;    // recover: C_GetPriKey status 3, or no key came out
constexpr int EXIT_DEMO_CHECK = 20;     // demo: a check of the result failed
// Stopped by SIGHUP, SIGINT or SIGTERM: 128 + the signal (signals.h).
constexpr int EXIT_SIGNAL_BASE = 128;

// The table printed by `ormvale --help` and kept in docs/cli.md.
constexpr std::string_view EXIT_CODE_TABLE =
    "Exit codes:\n"
    "   0  success\n"
    "   1  internal error (out of memory, OpenSSL failure)\n"
    "   2  usage: unknown command or option, missing or bad value\n"
    "   3  configuration: ORMVALE_PIN_FILE or QMCSP_CONF missing or unusable\n"
    "   4  device: the device session did not open\n"
    "   5  input: a file is unreadable or not what it should be\n"
    "   6  output: a file exists (see --force) or could not be written\n"
    "   7  the library refused the operation (genkey, transfer, seal, open, export, import)\n"
    "  11  recover: the recipient's private key did not decode (status 1)\n"
    "  12  recover: the session key was not recovered (status 2)\n"
    "  13  recover: the private key was not deciphered (status 3), or is no key\n"
    "  20  demo: a check of the result failed\n"
    " 129  stopped by SIGHUP    (128 + the signal; a device call in progress\n"
    " 130  stopped by SIGINT     is finished first, the session is closed and\n"
    " 143  stopped by SIGTERM    no temporary file is left)\n";

// A failure on its way up to main: the exit code and the report line's
// stage and text.
// exit_code EXIT_OK means "no failure".
struct FAILURE {
  int exit_code = EXIT_OK;
  std::string stage;
  std::string message;

  [[nodiscard]] bool failed() const noexcept { return exit_code != EXIT_OK; }
};

inline FAILURE fail(int exit_code, std::string stage, std::string message) {
  return FAILURE{exit_code, std::move(stage), std::move(message)};
}

#endif
