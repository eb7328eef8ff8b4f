// The tool's commands on the public C API.  Each returns kExitOk or the
// failure to report; a command prints its own summary on success.
#ifndef ORMVALE_CLI_COMMANDS_H
#define ORMVALE_CLI_COMMANDS_H

#include "cli/args.h"
#include "cli/exit_codes.h"

// Output sizes of the C API that a host provides for.
constexpr unsigned kPublicKeyDerSize = 140;     // C_GenKeyPair: 1024-bit RSAPublicKey
constexpr unsigned kKeyEnvelopeSize = 624;      // C_GenKeyPair: envelope of the private key DER
constexpr unsigned kMaxEnvelopeSize = 4096;     // any master-key envelope
constexpr unsigned kMaxPlaintextSize = 4095;    // what an envelope holds at most
constexpr unsigned kMaxSessionKeyBlock = 256;   // one RSA block of a 2048-bit recipient
constexpr unsigned kMaxWrappedKeySize = 4112;   // C_Ormvale: an envelope's plaintext, padded

[[nodiscard]] Failure run_genkey(const Options &options);
[[nodiscard]] Failure run_transfer(const Options &options);
[[nodiscard]] Failure run_recover(const Options &options);
[[nodiscard]] Failure run_seal(const Options &options);
[[nodiscard]] Failure run_open(const Options &options);
[[nodiscard]] Failure run_demo(const Options &options);

#endif
