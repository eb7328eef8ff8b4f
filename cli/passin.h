// SPDX-License-Identifier: Apache-2.0
// --passin: where the passphrase of an encrypted private key file comes
// from, in the spellings of OpenSSL's tools:
//   env:VAR    the value of the environment variable VAR
//   file:PATH  the first line of the file PATH
//   fd:N       the first line read from file descriptor N
// Without --passin the passphrase is asked on the terminal (/dev/tty) with
// its echo off.  "pass:TEXT" is refused: a passphrase on the command line
// is seen by every user of the machine (ps, /proc).  A line end (\n or
// \r\n) is not part of the passphrase.
#ifndef ORMVALE_CLI_PASSIN_H
#define ORMVALE_CLI_PASSIN_H

#include <string>
#include <string_view>

#include "key_files.h"

// Whether spec is a --passin source; if not, why (one phrase).
[[nodiscard]] bool passin_valid(std::string_view spec, std::string &error);

// The source that spec names (passin_valid); empty: the terminal prompt,
// which names what in its question ("the recipient key 'r.pem'").
[[nodiscard]] passphrase_source passin_source(const std::string &spec, const std::string &what);

#endif
