// SPDX-License-Identifier: Apache-2.0
// The tool's commands on the public C API.  Each returns EXIT_OK or the
// failure to report; a command prints its own summary on success.
#ifndef ORMVALE_CLI_COMMANDS_H
#define ORMVALE_CLI_COMMANDS_H

#include "args.h"
#include "exit_codes.h"
#include "ormvale.h"

// Output sizes of the C API that a host provides for.
constexpr unsigned PUBLIC_KEY_DER_SIZE = ORMVALE_PUBLIC_DER_LEN;  // C_GenKeyPair: 1024-bit RSAPublicKey
constexpr unsigned KEY_ENVELOPE_SIZE = ORMVALE_KEY_ENVELOPE_MAX;  // C_GenKeyPair: envelope of the private key DER
constexpr unsigned MAX_ENVELOPE_SIZE = ORMVALE_ENVELOPE_MAX;      // any master-key envelope
constexpr unsigned MAX_PLAINTEXT_SIZE = ORMVALE_PLAINTEXT_MAX;    // what an envelope holds at most
constexpr unsigned MAX_SESSION_KEY_BLOCK = ORMVALE_WRAPPED_SESSION_KEY_MAX;  // one RSA block of a 2048-bit recipient
constexpr unsigned MAX_WRAPPED_KEY_SIZE =
    ORMVALE_WRAPPED_PRIVATE_KEY_MAX;  // C_Ormvale: an envelope's plaintext, padded

[[nodiscard]] FAILURE run_genkey(const GIVEN_OPTIONS &options);
[[nodiscard]] FAILURE run_transfer(const GIVEN_OPTIONS &options);
[[nodiscard]] FAILURE run_recover(const GIVEN_OPTIONS &options);
[[nodiscard]] FAILURE run_seal(const GIVEN_OPTIONS &options);
[[nodiscard]] FAILURE run_open(const GIVEN_OPTIONS &options);
[[nodiscard]] FAILURE run_demo(const GIVEN_OPTIONS &options);

#endif
